/*
 * Tests how the dispatcher turns task outcomes into reports for the master and what happens around
 * sending them. Covered are counts, byte totals and list offsets, the naming of bad lines and
 * failed URL objects, the cap on failed names per report, status codes that fail a report, pausing
 * generation while reports fail, and a stop that quits before deleting slice files. Walk builds
 * one report through updateDispatchCheckPoint and returns its only item. FailedNames flattens
 * failed tasks into "name:reason" strings so they can be compared in order.
 */
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/agent_dispatch/dispatch_fixture.h"

namespace agent {
namespace {

class ReportFixture : public DispatchFixture {
 protected:
  // Each call is a fresh walk, and failed names already carried by an earlier walk are not carried
  // again, so tests that call Walk twice see only the new failures.
  UpdateTaskReqItem Walk() {
    const auto report = dispatcher_->updateDispatchCheckPoint();
    EXPECT_EQ(report.size(), 1u);
    return report.at(0).item;
  }

  static std::vector<std::string> FailedNames(const UpdateTaskReqItem& item) {
    std::vector<std::string> names;
    for (const auto& failed : item.FailedTasks) names.push_back(failed.ObjectName + ":" + failed.ErrInfo);
    return names;
  }
};

TEST_F(ReportFixture, TheWalkCountsInGenerationOrderUpToTheFirstUnfinishedTask) {
  auto ids = HandOut("t1 S 1\nt2 S 2\nt3 S 3\nt4 S 4\n", "S3", 4);
  Complete(ids["t1"], 0);
  Complete(ids["t2"], 0);
  Complete(ids["t4"], 0);
  auto item = Walk();
  // t4 is done but t3 is still running, so the walk stops after t2: two finished, bytes 1+2=3, and
  // offset 14 covers two 7-byte lines such as "t1 S 1\n".
  EXPECT_EQ(item.FinishedCount, 2);
  EXPECT_EQ(item.Offset, 14);
  EXPECT_EQ(item.TotalBytes, 3);
  EXPECT_FALSE(item.DispatchDone);
  Complete(ids["t3"], -1, "source gone");
  item = Walk();
  // With t3 ended as a failure the walk passes all four lines: three successes, one failure, bytes
  // 1+2+3+4=10 including the failed object, and offset 28 for four 7-byte lines.
  EXPECT_EQ(item.FinishedCount, 3);
  EXPECT_EQ(item.FailedCount, 1);
  EXPECT_EQ(FailedNames(item), (std::vector<std::string>{"t3:source gone"}));
  EXPECT_EQ(item.Offset, 28);
  EXPECT_EQ(item.TotalBytes, 10);
  EXPECT_TRUE(item.DispatchDone);
  // A failed name goes out in one report only.
  EXPECT_TRUE(Walk().FailedTasks.empty());
  // With DEBUG lines logged, a done object keeps its name until the walk has named it.
  EXPECT_TRUE(agenttest::Logged(logengine::DEBUG, "[task:m1] t4 migration success"));
}

// A size that is negative or past int64 fails its object with the reason and never reaches
// the pool, so it cannot drive the bandwidth budget below zero and let others through.
TEST_F(ReportFixture, ALineWithABadSizeFailsAsItsObjectAndChargesNoBudget) {
  quota_ = {1000, 131072, 1};
  // Only "a" is handed out: the two bad sizes fail before reaching the pool, and "b", as large as
  // "a", is held back by the budget.
  auto ids = HandOut("neg S -1048576\nhuge S 99999999999999999999\na S 131072\nb S 131072\n", "S3", 4);
  ASSERT_EQ(ids.size(), 1u);
  ASSERT_TRUE(ids.contains("a"));  // b waits for the next window
  Complete(ids["a"], 0);
  const auto item = Walk();
  EXPECT_EQ(FailedNames(item), (std::vector<std::string>{"neg:object size -1048576 is negative",
                                                         "huge:object size 99999999999999999999 is beyond the int64 range"}));
  for (const auto& failed : item.FailedTasks) EXPECT_EQ(failed.Size, 0);
  EXPECT_EQ(item.FinishedCount, 1);
  EXPECT_EQ(item.FailedCount, 2);
  EXPECT_EQ(item.TotalBytes, 131072);
  // 54 bytes is the 15-byte "neg" line plus the 28-byte "huge" line plus the 11-byte "a" line; b's
  // line is not yet passed.
  EXPECT_EQ(item.Offset, 54);
}

TEST_F(ReportFixture, FailedObjectsBeyondTheCapWaitForTheNextReport) {
  Cfg.Agent.TaskUpdateMaxFailedNum = 2;
  auto ids = HandOut("f1 S 1\nf2 S 1\nf3 S 1\nf4 S 1\nf5 S 1\n");
  for (const auto& [name, id] : ids) Complete(id, -1, "bad " + name);
  auto item = Walk();
  // With the cap at 2 the first report carries three names, and the other two wait for the next
  // walk, while FailedCount grows to cover every failure named so far.
  EXPECT_EQ(FailedNames(item), (std::vector<std::string>{"f1:bad f1", "f2:bad f2", "f3:bad f3"}));
  EXPECT_EQ(item.FailedCount, 3);
  item = Walk();
  EXPECT_EQ(FailedNames(item), (std::vector<std::string>{"f4:bad f4", "f5:bad f5"}));
  EXPECT_EQ(item.FailedCount, 5);
}

TEST_F(ReportFixture, ADoneTaskCountsAsDoneWhateverTheRetryLimit) {
  Cfg.Agent.DispatchMaxRetryTimes = 0;
  auto ids = HandOut("ok S 1\nbad S 1\n");
  Complete(ids["ok"], 0);
  Complete(ids["bad"], -1, "refused");
  const auto item = Walk();
  // A retry limit of zero changes neither count: the success and the failure are each counted
  // once.
  EXPECT_EQ(item.FinishedCount, 1);
  EXPECT_EQ(item.FailedCount, 1);
}

// Every source read by URL has URL lines: the worker's adapter reads the task's URL, whatever
// the letter case of the provider's name.
class URLListFixture : public ReportFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(URLListFixture, FailedURLObjectsAreNamedByTheirURLOrTheirLine) {
  ServeSlice("s1",
             "https%3A%2F%2Fh%2Fdir%2Fa.jpg S 1\nhttps%3A%2F%2Fh%2Fdir%2F S 2\n"
             "https%3A%2F%2Fu%3Asecret%40h%3Ax%2Fb%3Fk%3Dsecret S 3\n");
  auto migration = Migration("m1", "s1", 3);
  migration["srcProvider"] = GetParam();
  master_.SetMigrations({migration});
  Start();
  dispatcher_->dispatchRecord(Record("m1"));
  dispatcher_->dispatchRecord(Record("m1"));
  const auto handed_out = tasks_->GetTask(10);
  ASSERT_EQ(handed_out.size(), 3u);
  // The encoded URL is decoded, and the object takes its name from the last path segment. The
  // second line ends in "/", so it names no object and becomes an error task with no URL.
  EXPECT_EQ(handed_out[0].SrcObjectName, "a.jpg");
  EXPECT_EQ(handed_out[0].SrcObjectURL, "https://h/dir/a.jpg");
  EXPECT_TRUE(handed_out[1].ErrTask);
  EXPECT_EQ(handed_out[1].SrcObjectURL, "");
  for (const auto& task : handed_out) Complete(task.TaskID, -1, "e");
  // Failed URL objects are reported under their decoded URL; the error task under its line's text.
  EXPECT_EQ(FailedNames(Walk()), (std::vector<std::string>{"https://h/dir/a.jpg:e", "https://h/dir/:e",
                                                           "https://u:secret@h:x/b?k=secret:e"}));
  // An HTTP source's size is the one its worker reports; a qarmo source's the list line's.
  const std::string size = std::string(GetParam()) == "QARMO" ? "3" : "0";
  // The log line drops the user part and query of the URL.
  EXPECT_TRUE(agenttest::Logged(logengine::WARNING, "[https://h:x/b " + size + " S] migration failed: e"));
}

INSTANTIATE_TEST_SUITE_P(URLSources, URLListFixture, ::testing::Values("HTTP", "QARMO", "http"));

TEST_F(ReportFixture, AnswersOtherThanSuccessFailTheReport) {
  HandOut("a S 1\n");
  master_.QueueAnswer(fakes::MasterAction::kUpdate, fakes::ScriptedAnswer::Status(2, "no tasks"));
  master_.QueueAnswer(fakes::MasterAction::kUpdate, fakes::ScriptedAnswer::Status(7, "odd"));
  const auto report = dispatcher_->updateDispatchCheckPoint();
  auto sent = dispatcher_->taskUpdate(report);
  ASSERT_FALSE(sent.has_value());
  // Status 2 is named in the error message, while 7 has no name and leaves that field empty;
  // neither counts as success.
  EXPECT_EQ(sent.error().Message(), "query server update ret status code is: AGENT_USER_NO_TASKS, message: no tasks");
  sent = dispatcher_->taskUpdate(report);
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().Message(), "query server update ret status code is: , message: odd");
}

TEST_F(ReportFixture, FailingReportsPauseGenerationUntilOneSucceeds) {
  Cfg.Agent.StopGenWhenMaxRetry = 2;
  timings_.report_retry = 300ms;
  timings_.report_interval = 10s;
  HandOut("a S 1\n");
  for (int i = 0; i < 3; ++i) {
    master_.QueueAnswer(fakes::MasterAction::kUpdate, fakes::ScriptedAnswer::Status(5, "busy"));
  }
  std::jthread update([this] { dispatcher_->TaskUpdateLoop(); });
  auto wait_for = [](auto condition) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    return condition();
  };
  // Three busy answers against a limit of 2 pause generation after the third failed report.
  ASSERT_TRUE(wait_for([&] { return dispatcher_->generationPaused(); }));
  EXPECT_EQ(master_.Requests(fakes::MasterAction::kUpdate).size(), 3u);
  ASSERT_TRUE(wait_for([&] { return !dispatcher_->generationPaused(); }));
  // No scripted answer is left for the fourth report; its success lifts the pause.
  EXPECT_EQ(master_.Requests(fakes::MasterAction::kUpdate).size(), 4u);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(dispatcher_->Stop().has_value());
  update.join();
  // Stop must cut short the 10s report interval rather than wait it out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST_F(ReportFixture, StopQuitsThenDeletesTheSlicesThatAreNotKept) {
  timings_ = DispatchTimings{};
  master_.SetMigrations({Migration("m1", "s1", 1), Migration("m2", "keepdata", 1)});
  Start();
  WriteFile(SliceFile("m1", "s1"), "a S 1\n");
  WriteFile(SliceFile("m2", "keepdata"), "a S 1\n");
  master_.QueueAnswer(fakes::MasterAction::kQuit, {403, "refused"});
  // A refused quit makes Stop fail, and the slice file stays.
  EXPECT_FALSE(dispatcher_->Stop().has_value());
  EXPECT_TRUE(std::filesystem::exists(SliceFile("m1", "s1")));

  std::jthread generation([this] { dispatcher_->TaskGeneratorLoop(); });
  std::jthread update([this] { dispatcher_->TaskUpdateLoop(); });
  std::this_thread::sleep_for(50ms);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(dispatcher_->Stop().has_value());
  generation.join();
  update.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  const auto quits = master_.Requests(fakes::MasterAction::kQuit);
  ASSERT_FALSE(quits.empty());
  EXPECT_EQ(quits.back().Json()["agentToken"], master_.CurrentToken());
  // Once the quit succeeds, the slice of m1 is deleted and the "keepdata" slice of m2 is kept.
  EXPECT_FALSE(std::filesystem::exists(SliceFile("m1", "s1")));
  EXPECT_TRUE(std::filesystem::exists(SliceFile("m2", "keepdata")));
}

}  // namespace
}  // namespace agent
