// Migrations run end to end by the agent executable against the fake master, the fake yot
// store and the source server.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <set>

#include "tests/agent_main/deployment.h"

namespace fakes {
namespace {

using MixedRole = Deployment;

TEST_F(MixedRole, MigratesASliceAndReportsItDone) {
  source.Put("/src/a.txt", "alpha");
  source.Put("/src/dir/b.txt", "bee");
  source.Put("/src/c.txt", "cccc");
  const std::string firstTwo = SliceLine(source.Url("/src/a.txt"), "STANDARD", 5) + "\n   \r\n" +
                               "short line\n" +
                               SliceLine(source.Url("/src/dir/b.txt"), "STANDARD", 3, "renamed/b.txt");
  // The last line has no line feed: it is never read.
  const std::string slice = firstTwo + SliceLine(source.Url("/src/c.txt"), "STANDARD", 4).substr(0, 40);
  master.SetMigrations({MigrationItem(Migration("m1", 2, slice))});

  auto agent = StartAgent(conf);
  ASSERT_TRUE(WaitForDone("m1")) << agent->Out() << Log("worker.log.wf") << Log("worker.log");

  const auto last = LastReport("m1");
  EXPECT_EQ(last["finishedCount"], 2);
  EXPECT_EQ(last["failedCount"], 0);
  EXPECT_EQ(last["totalBytes"], 8);
  EXPECT_EQ(last["offset"], static_cast<int64_t>(firstTwo.size()));
  EXPECT_EQ(last["failedTasks"], nlohmann::ordered_json::array());
  EXPECT_EQ(Stored("a.txt"), "alpha");
  EXPECT_EQ(Stored("renamed/b.txt"), "bee");
  EXPECT_EQ(Stored("c.txt"), "<missing>");
  EXPECT_EQ(source.Requests("/src/c.txt"), 0);

  agent->Signal(SIGTERM);
  const Finished run = agent->Wait();
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(master.Requests(MasterAction::kQuit).size(), 1u);
  // Registration, listings, reports and the quit all went to the configured [Server] Path.
  for (const auto& request : master.Requests()) {
    EXPECT_EQ(request.path, kFakeMasterPath) << ActionName(request.action);
    EXPECT_EQ(request.status, 200) << ActionName(request.action);
  }
  EXPECT_NE(Log("worker.log.wf").find("agent-worker shutdown success"), std::string::npos);
  EXPECT_NE(Log("agent.log").find("agent shutdown success"), std::string::npos);
}

// At the sample's level (WARNING) an object costs the logs its access-log line and no more:
// the figure the README gives for what a million objects cost in logs rests on it.
TEST_F(MixedRole, AtTheSamplesLogLevelAnObjectCostsItsAccessLogLineAlone) {
  constexpr int kObjects = 24;
  std::string slice;
  for (int i = 0; i < kObjects; ++i) {
    const std::string path = "/src/photos/" + std::to_string(100 + i) + ".bin";
    source.Put(path, std::string(100, 'x'));
    slice += SliceLine(source.Url(path), "STANDARD", 100);
  }
  master.SetMigrations({MigrationItem(Migration("m1", kObjects, slice))});
  auto agent = StartAgent(conf.Set("Log", "LogLevel", "WARNING"));
  ASSERT_TRUE(WaitForCounted("m1", kObjects, 0)) << agent->Out();
  agent->Signal(SIGTERM);
  EXPECT_EQ(agent->Wait().exitStatus, 1);

  EXPECT_EQ(Occurrences(Log("worker.log"), "status=YOT_OK"), kObjects);
  std::string sizes;
  uintmax_t bytes = 0;
  for (const auto& file : std::filesystem::directory_iterator(dir.File("log"))) {
    bytes += file.file_size();
    sizes += file.path().filename().string() + " " + std::to_string(file.file_size()) + " B\n";
  }
  EXPECT_LE(bytes, uintmax_t{kObjects} * 600) << sizes;
}

TEST_F(MixedRole, FailedObjectsAreEachReportedOnceUnderTheirSourceNames) {
  // Four objects the source does not have and one URL without an object name.
  std::string slice;
  for (int i = 0; i < 4; ++i) slice += SliceLine(source.Url("/gone/" + std::to_string(i)), "STANDARD", 1);
  slice += SliceLine(source.Url("/dir/"), "STANDARD", 1);
  master.SetMigrations({MigrationItem(Migration("m1", 5, slice))});
  auto agent = StartAgent(conf.Set("Agent", "DispatchMaxRetryTimes", "2").Set("Agent", "TaskUpdateMaxFailedNum", "1")
                              .Set("Worker", "MigrateMaxRetryTimes", "1"));
  ASSERT_TRUE(WaitForDone("m1"))
      << Log("agent.wf.log");

  std::multiset<std::string> reported;
  for (const auto& report : Reports("m1")) {
    EXPECT_LE(report["failedTasks"].size(), 2u);  // at most TaskUpdateMaxFailedNum + 1
    for (const auto& failed : report["failedTasks"]) reported.insert(failed.value("objectName", ""));
  }
  std::multiset<std::string> expected;
  for (int i = 0; i < 4; ++i) expected.insert(source.Url("/gone/" + std::to_string(i)));
  expected.insert(source.Url("/dir/"));
  EXPECT_EQ(reported, expected);
  EXPECT_EQ(LastReport("m1")["failedCount"], 5);
  EXPECT_EQ(LastReport("m1")["finishedCount"], 0);
  // Two hand-outs of each object the worker could try.
  EXPECT_EQ(source.Requests("/gone/0"), 2);
}

TEST_F(MixedRole, SecondSliceIsHandedOutOnceTheFirstIsDispatched) {
  source.Put("/src/one", "first");
  source.Put("/src/two", "second");
  source.Put("/lists/m1-1", SliceLine(source.Url("/src/two"), "STANDARD", 6));
  master.SetMigrations({MigrationItem(Migration("m1", 2, SliceLine(source.Url("/src/one"), "STANDARD", 5)))});
  master.QueueNextSlice("m1", "m1-1", source.Url("/lists/m1-1"));
  auto agent = StartAgent(conf);
  ASSERT_TRUE(WaitForDone("m1"))
      << Log("agent.wf.log");
  EXPECT_EQ(LastReport("m1")["finishedCount"], 2);
  EXPECT_EQ(LastReport("m1")["totalBytes"], 11);
  EXPECT_EQ(Stored("one"), "first");
  EXPECT_EQ(Stored("two"), "second");
  EXPECT_EQ(source.Requests("/lists/m1-1"), 1);
}

TEST_F(MixedRole, ResumesFromTheMastersOffsetAndCounters) {
  source.Put("/src/done", "already copied");
  source.Put("/src/next", "next");
  const std::string first = SliceLine(source.Url("/src/done"), "STANDARD", 14);
  auto item = MigrationItem(Migration("m1", 2, first + SliceLine(source.Url("/src/next"), "STANDARD", 4)));
  item["offset"] = first.size();
  item["finishedCount"] = 1;
  item["totalBytes"] = 14;
  master.SetMigrations({item});
  auto agent = StartAgent(conf);
  ASSERT_TRUE(WaitForDone("m1"))
      << Log("agent.wf.log");
  EXPECT_EQ(LastReport("m1")["finishedCount"], 2);
  EXPECT_EQ(LastReport("m1")["totalBytes"], 18);
  EXPECT_EQ(Stored("next"), "next");
  EXPECT_EQ(source.Requests("/src/done"), 0);
}

TEST_F(MixedRole, RegistersAgainAfterTheTokenExpired) {
  source.Put("/src/a", "a");
  master.SetMigrations({MigrationItem(Migration("m1", 1, SliceLine(source.Url("/src/a"), "STANDARD", 1)))});
  // Every report fails until the token is renewed.
  auto agent = StartAgent(conf);
  ASSERT_TRUE(Eventually([&] { return !master.Requests(MasterAction::kListTask).empty(); }));
  master.ExpireToken();
  ASSERT_TRUE(Eventually([&] { return master.Requests(MasterAction::kInitialization).size() == 2; }, 30s));
  // A report sent with the expired token may already count the object and be refused; the
  // master accepts only reports that carry the renewed token, and one of those must count it.
  ASSERT_TRUE(Eventually(
      [&] {
        for (const auto& update : master.Requests(MasterAction::kUpdate)) {
          if (update.AnswerStatusCode() != 1) continue;
          const auto doc = update.Json();
          for (const auto& item : doc["taskUpdateInfo"]) {
            if (item.value("finishedCount", 0) == 1) return true;
          }
        }
        return false;
      },
      30s))
      << Log("agent.wf.log");
  EXPECT_EQ(Stored("a"), "a");
}

TEST_F(MixedRole, FailingReportsPauseGenerationUntilOneSucceeds) {
  source.Put("/src/a", "a");
  master.SetMigrations({MigrationItem(Migration("m1", 1, SliceLine(source.Url("/src/a"), "STANDARD", 1)))});
  for (int i = 0; i < 3; ++i) {
    master.QueueAnswer(MasterAction::kUpdate, ScriptedAnswer::Status(2, "master busy"));
  }
  auto agent = StartAgent(conf.Set("Agent", "StopGenWhenMaxRetry", "1"));
  ASSERT_TRUE(WaitForCounted("m1", 1, 0)) << Log("agent.wf.log");
  const std::string log = Log("agent.wf.log");
  EXPECT_NE(log.find("the number of failed requests to the server has reached 1 times, will stop task generator"),
            std::string::npos) << log;
  EXPECT_NE(log.find("query server update ret status code is: AGENT_USER_NO_TASKS, message: master busy"),
            std::string::npos) << log;
  EXPECT_EQ(Stored("a"), "a");
}

// However long the name a slice's file would take, the migration is copied: names the agent
// derives from the migration's id, prefix and buckets, and names from the master that leave
// no room for the download's ".part".
struct LongName {
  const char* label;
  std::string taskId;
  std::string sliceName;  // empty: the agent derives one
  std::string srcPrefix;
};

void PrintTo(const LongName& name, std::ostream* out) { *out << name.label; }

class LongSliceName : public Deployment, public ::testing::WithParamInterface<LongName> {};

TEST_P(LongSliceName, TheMigrationIsCopied) {
  const LongName& c = GetParam();
  source.Put("/src/a.txt", "alpha");
  auto item = MigrationItem(Migration(c.taskId, 1, SliceLine(source.Url("/src/a.txt"), "STANDARD", 5)));
  item["listFileSliceName"] = c.sliceName;
  item["srcPrefix"] = c.srcPrefix;
  master.SetMigrations({item});
  auto agent = StartAgent(conf);
  ASSERT_TRUE(WaitForDone(c.taskId, 30s)) << Log("agent.wf.log");
  EXPECT_EQ(LastReport(c.taskId)["finishedCount"], 1);
  EXPECT_EQ(Stored("a.txt"), "alpha");
}

std::string Cjk(int letters) {
  std::string text;
  for (int i = 0; i < letters; ++i) text += "\xe8\xbf\x81";
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Names, LongSliceName,
    ::testing::Values(LongName{"DerivedFromA240ByteId", std::string(240, 'm'), "", "photos/"},
                      LongName{"FromTheMaster251Bytes", "m1", std::string(251, 's'), ""},
                      LongName{"FromTheMaster255Bytes", "m1", std::string(255, 's'), ""},
                      LongName{"DerivedFromAUuidIdAndACjkPrefix", "0f8c2a6e-4b1d-4c3e-9a7f-2d5e8b1c6a90", "",
                               Cjk(30)}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace fakes
