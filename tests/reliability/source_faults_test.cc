// The real agent (mixed role) reading URL sources that misbehave: stalls and cuts mid-body,
// objects whose length changes while they are copied, a server that ignores Range. Every
// object ends stored with the bytes its source had when it was read whole, or counted failed
// and absent from the store; nothing is ever stored as a mix of two versions.
#include <gtest/gtest.h>

#include <csignal>

#include "tests/reliability/reliability_fixture.h"

namespace reliability {
namespace {

using fakes::SourceFault;

constexpr size_t kMultipartSize = 2 * 1048576 + 4321;  // three parts of the 1 MiB block size
constexpr size_t kSingleSize = 40000;
constexpr int kAttempts = 2;    // MigrateMaxRetryTimes: attempts of one run on the worker
// DispatchMaxRetryTimes: runs the agent hands out; a failed run is handed out again only by
// the pool's check every 10 s, so few keep the test short.
constexpr int kDispatches = 2;
// The error text reported for a source read or a part that failed on every attempt; the
// cause is in the worker log.
constexpr const char* kReadFailedText = "migration task timeout";

std::string Path(const std::string& name) { return "/src/" + name; }

// Other bytes of another length, as if the object had been replaced at its source.
std::string Replaced(const std::string& bytes, int64_t lengthChange) {
  std::string out = bytes;
  for (char& c : out) c = static_cast<char>(c ^ 0x5a);
  out.resize(static_cast<size_t>(static_cast<int64_t>(out.size()) + lengthChange), 'r');
  return out;
}

class SourceFaults : public FaultDeployment {
 protected:
  SourceFaults() {
    conf.Set("Worker", "MigrateMaxRetryTimes", std::to_string(kAttempts))
        .Set("Agent", "DispatchMaxRetryTimes", std::to_string(kDispatches));
  }

  // Runs the agent until every object is counted; the final report.
  nlohmann::ordered_json Run() {
    agent_ = StartAgent(conf);
    auto last = WaitForFinalReport(static_cast<int64_t>(objects.size()));
    KeepOutput("agent", *agent_);
    EXPECT_FALSE(last.is_null()) << agent_->Out() << Log("worker.log.wf");
    return last;
  }

  // Stops the agent: its log files are complete once it has exited.
  void StopAgent() {
    if (!agent_) return;
    agent_->Signal(SIGTERM);
    agent_->Wait();
    KeepOutput("agent", *agent_);
    agent_.reset();
  }

  void TearDown() override {
    StopAgent();
    FaultDeployment::TearDown();
  }

  // The failed objects of a report by name, with their error texts.
  std::map<std::string, std::string> FailedTexts(const nlohmann::ordered_json& report) const {
    std::map<std::string, std::string> texts;
    for (const auto& failed : report["failedTasks"]) {
      texts[failed.value("objectName", "")] = failed.value("errInfo", "");
    }
    return texts;
  }
  std::string ListedName(const std::string& name) const { return source.Url(Path(name)) + SourceQuery(name); }

  // No multipart upload stays open: those of failed objects were aborted.
  void ExpectNoOpenUpload() const {
    for (const auto& id : store.UploadIds()) EXPECT_NE(store.Upload(id).status, fakes::UploadStatus::kOpen) << id;
  }

 private:
  std::unique_ptr<fakes::AgentProcess> agent_;
};

TEST_F(SourceFaults, StallsAndSingleCutsMidBodyAreAbsorbed) {
  AddObject("stall-put.bin", kSingleSize);
  AddObject("stall-part.bin", kMultipartSize);
  AddObject("cut-put.bin", kSingleSize);
  AddObject("cut-part.bin", kMultipartSize);
  AddObject("range-ignored-once.bin", kMultipartSize);
  AddObject("plain.bin", 10);
  // The first request of each object is the adapter's opening GET: a single put reads its
  // body from that answer, a multipart upload its first part, then GETs the other parts.
  source.AddFault(SourceFault::Stall(Path("stall-put.bin"), 10000, 1500ms));
  source.AddFault(SourceFault::Stall(Path("stall-part.bin"), 300000, 1500ms).After(1));
  source.AddFault(SourceFault::Cut(Path("cut-put.bin"), 10000));
  source.AddFault(SourceFault::Cut(Path("cut-part.bin"), 1000).After(1));
  source.AddFault(SourceFault::IgnoreRange(Path("range-ignored-once.bin")).After(1));
  ScriptMigration();

  const auto last = Run();
  ASSERT_FALSE(last.is_null());
  ExpectEveryObjectDone(last);
  // A stalled read that goes on is no failure: nothing is read twice. A cut read or a
  // refused part answer is read once more, and only that part.
  EXPECT_EQ(source.Requests(Path("stall-put.bin")), 1);
  EXPECT_EQ(source.Requests(Path("stall-part.bin")), 1 + 2);
  EXPECT_EQ(source.Requests(Path("cut-put.bin")), 1 + 1);
  EXPECT_EQ(source.Requests(Path("cut-part.bin")), 1 + 2 + 1);
  EXPECT_EQ(source.Requests(Path("range-ignored-once.bin")), 1 + 2 + 1);
  EXPECT_EQ(source.Requests(Path("plain.bin")), 1);
  ExpectNoOpenUpload();
}

TEST_F(SourceFaults, FaultOnEveryAttemptFailsTheObjectWithItsText) {
  AddObject("cut-put.bin", kSingleSize);
  AddObject("cut-part.bin", kMultipartSize);
  AddObject("range-ignored-part.bin", kMultipartSize);
  AddObject("range-ignored-put.bin", kSingleSize);  // a single put asks for no range
  AddObject("replaced.bin", kSingleSize);
  AddObject("fine.bin", 700);
  source.AddFault(SourceFault::Cut(Path("cut-put.bin"), 10000).Times(-1));
  source.AddFault(SourceFault::Cut(Path("cut-part.bin"), 1000).After(1).Times(-1));
  source.AddFault(SourceFault::IgnoreRange(Path("range-ignored-part.bin")).Times(-1));
  source.AddFault(SourceFault::IgnoreRange(Path("range-ignored-put.bin")).Times(-1));
  ScriptMigration();
  // Replaced after it was listed and looked at, while the opening answer broke off: the
  // first run reads bytes of another length and fails; the next run takes the new object whole.
  const std::string replaced = Replaced(objects["replaced.bin"], 777);
  source.AddFault(SourceFault::Cut(Path("replaced.bin"), 1000));
  source.AddFault(SourceFault::Serve(Path("replaced.bin"), replaced).Times(-1));

  const auto last = Run();
  ASSERT_FALSE(last.is_null());
  objects["replaced.bin"] = replaced;
  EXPECT_EQ(last["finishedCount"], 3);
  EXPECT_EQ(last["failedCount"], 3);
  // The bytes of failed objects count as processed; a URL source's size is the one it
  // answered with.
  EXPECT_EQ(last["totalBytes"], TotalBytes());
  const std::map<std::string, std::string> expectedFailed = {{ListedName("cut-put.bin"), kReadFailedText},
                                                             {ListedName("cut-part.bin"), kReadFailedText},
                                                             {ListedName("range-ignored-part.bin"), kReadFailedText}};
  EXPECT_EQ(FailedTexts(last), expectedFailed) << last.dump();
  ExpectStoredExceptFailed({"cut-put.bin", "cut-part.bin", "range-ignored-part.bin"});
  ExpectNoReportOvercounts();
  ExpectNoOpenUpload();

  // Each run: the opening GET, then every attempt reads the whole object again (the first in
  // place of the opening answer that broke off), or each attempt GETs the two later parts,
  // the opening answer having served the first. Only the first run's opening GET of
  // cut-part.bin is whole: in the next run every attempt GETs all three parts.
  EXPECT_EQ(source.Requests(Path("cut-put.bin")), kDispatches * (1 + kAttempts));
  EXPECT_EQ(source.Requests(Path("cut-part.bin")), (1 + 2 * kAttempts) + (1 + 3 * kAttempts));
  EXPECT_EQ(source.Requests(Path("range-ignored-part.bin")), kDispatches * (1 + 2 * kAttempts));
  EXPECT_EQ(source.Requests(Path("replaced.bin")), (1 + kAttempts) + 1);
  StopAgent();
  const std::string workerLog = Log("worker.log.wf");
  EXPECT_NE(workerLog.find("get source object error: init bodyStream error: "), std::string::npos);
  EXPECT_NE(workerLog.find("source did not answer the range bytes=1048576-2097151, status code: 200"), std::string::npos);
  EXPECT_NE(workerLog.find("get body stream size: 40001 not match the actual content length: 40000"),
            std::string::npos);
}

TEST_F(SourceFaults, ObjectWhoseLengthChangesIsNeverStoredAsAMixNorReportedDone) {
  conf.Set("Agent", "DispatchMaxRetryTimes", "1");
  AddObject("grows-put.bin", kSingleSize);
  AddObject("shrinks-put.bin", kSingleSize);
  AddObject("grows-between-parts.bin", kMultipartSize);
  AddObject("shrinks-between-parts.bin", kMultipartSize);
  AddObject("grows-before-parts.bin", kMultipartSize);
  AddObject("listed-smaller.bin", 3000);
  AddObject("fine.bin", 700);
  // The opening answer of a single put breaks off and every read after it sees the object
  // replaced; of a multipart upload, every part read after the first.
  for (const auto& [name, change] : {std::pair<std::string, int>{"grows-put.bin", 500}, {"shrinks-put.bin", -500}}) {
    source.AddFault(SourceFault::Cut(Path(name), 1000));
    source.AddFault(SourceFault::Serve(Path(name), Replaced(objects[name], change)).Times(-1));
  }
  source.AddFault(SourceFault::Serve(Path("grows-between-parts.bin"), Replaced(objects["grows-between-parts.bin"], 500))
                      .After(2)
                      .Times(-1));
  source.AddFault(
      SourceFault::Serve(Path("shrinks-between-parts.bin"), Replaced(objects["shrinks-between-parts.bin"], -500))
          .After(2)
          .Times(-1));
  source.AddFault(SourceFault::Serve(Path("grows-before-parts.bin"), Replaced(objects["grows-before-parts.bin"], 1))
                      .After(1)
                      .Times(-1));
  // The slice's size of a URL source is only what the listing saw: the source's answer wins.
  ScriptMigration({{"listed-smaller.bin", 2000}});

  const auto last = Run();
  ASSERT_FALSE(last.is_null());
  const std::set<std::string> failed = {"grows-put.bin", "shrinks-put.bin", "grows-between-parts.bin",
                                        "shrinks-between-parts.bin", "grows-before-parts.bin"};
  EXPECT_EQ(last["finishedCount"], 2);
  EXPECT_EQ(last["failedCount"], failed.size());
  // Each failed object counts with the size its source first answered with.
  EXPECT_EQ(last["totalBytes"], TotalBytes());
  std::map<std::string, std::string> expectedFailed;
  for (const auto& name : failed) expectedFailed[ListedName(name)] = kReadFailedText;
  EXPECT_EQ(FailedTexts(last), expectedFailed) << last.dump();
  ExpectStoredExceptFailed(failed);
  ExpectNoReportOvercounts();
  ExpectNoOpenUpload();
  StopAgent();
  const std::string workerLog = Log("worker.log.wf");
  EXPECT_NE(workerLog.find("get body stream size: 39500 not match the actual content length: 40000"),
            std::string::npos);
  EXPECT_NE(workerLog.find("source answered the range \"bytes 2097152-2101472/2101973\" for bytes=2097152-2101472"),
            std::string::npos)
      << workerLog;
}

}  // namespace
}  // namespace reliability
