// The agent stopped in the middle of a migration and started again over the same DataPath and
// master: it resumes from the counts and the offset the master acknowledged, copies nothing
// before that offset again, and the final report counts every object once.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "tests/reliability/reliability_fixture.h"

namespace reliability {
namespace {

using fakes::Fault;

constexpr int kObjects = 10;
// The first run counts the objects before it and hangs in the put of this one.
constexpr int kStuck = 5;

std::string ObjectName(int n) { return "object-" + std::to_string(n) + ".bin"; }

class RestartDeployment : public FaultDeployment {
 protected:
  // The slice offset after the first `count` objects' lines.
  int64_t OffsetAfter(int count) const {
    int64_t offset = 0;
    for (int n = 0; n < count; ++n) {
      const std::string name = ObjectName(n);
      offset += static_cast<int64_t>(fakes::SliceLine(source.Url("/src/" + name) + SourceQuery(name), "STANDARD",
                                                      static_cast<int64_t>(objects.at(name).size()))
                                         .size());
    }
    return offset;
  }

  int64_t BytesOf(int count) const {
    int64_t sum = 0;
    for (int n = 0; n < count; ++n) sum += static_cast<int64_t>(objects.at(ObjectName(n)).size());
    return sum;
  }

  int PutsOf(const std::string& key) const {
    int puts = 0;
    for (const auto& request : store.Requests()) puts += request.method == "PUT" && request.key == key;
    return puts;
  }
};

class AgentRestart : public RestartDeployment, public ::testing::WithParamInterface<int> {};
using SliceDownloadKilled = RestartDeployment;

TEST_P(AgentRestart, ResumesFromTheAcknowledgedCountsAndOffset) {
  for (int n = 0; n < kObjects; ++n) AddObject(ObjectName(n), 1000 + 37 * static_cast<size_t>(n));
  ScriptMigration();
  // Held until the store stops; the restarted agent meets no fault.
  store.AddFault(Fault::Delay(300s).OnMethod("PUT").OnKey(ObjectName(kStuck)).Times(-1));

  auto first = StartAgent(conf);
  // The walk stops at the hanging object: the master acknowledges the objects before it.
  ASSERT_TRUE(fakes::Eventually(
      [&] {
        for (const auto& report : Reports(kTaskId)) {
          if (report.value("finishedCount", 0) == kStuck) return true;
        }
        return false;
      },
      60s))
      << first->Out() << Log("agent.log");
  first->Signal(GetParam());
  first->Wait(30s);
  KeepOutput("first agent", *first);

  const auto acknowledged = master.Migrations().at(0);
  EXPECT_EQ(acknowledged["finishedCount"], kStuck);
  EXPECT_EQ(acknowledged["failedCount"], 0);
  EXPECT_EQ(acknowledged["totalBytes"], BytesOf(kStuck));
  EXPECT_EQ(acknowledged["offset"], OffsetAfter(kStuck));
  // Nothing was acknowledged that is not stored.
  for (int n = 0; n < kStuck; ++n) EXPECT_TRUE(Stored(ObjectName(n)) == objects[ObjectName(n)]) << ObjectName(n);

  store.ClearFaults();
  auto restarted = StartAgent(conf);
  const auto last = WaitForFinalReport(kObjects, 90s);
  KeepOutput("restarted agent", *restarted);
  ASSERT_FALSE(last.is_null()) << restarted->Out() << Log("agent.log");
  EXPECT_EQ(last["finishedCount"], kObjects);
  EXPECT_EQ(last["failedCount"], 0);
  EXPECT_EQ(last["totalBytes"], TotalBytes());
  ExpectStoredExceptFailed();
  ExpectNoReportOvercounts();

  // Counters never go back, and no report names a failed object.
  int64_t previous = 0;
  for (const auto& report : Reports(kTaskId)) {
    EXPECT_GE(report.value("finishedCount", int64_t{0}), previous) << report.dump();
    previous = report.value("finishedCount", int64_t{0});
    EXPECT_TRUE(report["failedTasks"].empty()) << report.dump();
  }
  EXPECT_EQ(master.Requests(fakes::MasterAction::kInitialization).size(), 2u);
  EXPECT_NE(Log("agent.log").find("[task:rel-1] get new task from server [TotalCount: 10, FinishedCount: 5, "
                                  "FailedCount: 0, Offset: " +
                                  std::to_string(OffsetAfter(kStuck)) + ", ListFileSliceIndex: 0, DispatchDone: false]"),
            std::string::npos);
  // What the master acknowledged is read and stored once; what came after it is copied again.
  const int readsPerCopy = source.Requests("/src/" + ObjectName(kObjects - 1)) / 2;
  EXPECT_GT(readsPerCopy, 0);
  for (int n = 0; n < kObjects; ++n) {
    const std::string name = ObjectName(n);
    if (n < kStuck) {
      EXPECT_EQ(PutsOf(name), 1) << name;
      EXPECT_EQ(source.Requests("/src/" + name), readsPerCopy) << name;
    } else if (n > kStuck) {
      EXPECT_EQ(PutsOf(name), 2) << name;
      EXPECT_EQ(source.Requests("/src/" + name), 2 * readsPerCopy) << name;
    }
  }

  restarted->Signal(SIGTERM);
  restarted->Wait(30s);
  KeepOutput("restarted agent", *restarted);
}

// Killed while the slice was still arriving: the next process must not take what the cut
// download left behind for the slice, or it would read no object and never finish.
TEST_F(SliceDownloadKilled, RestartedAgentDownloadsTheSliceAgain) {
  for (int n = 0; n < 4; ++n) AddObject(ObjectName(n), 500 + 13 * static_cast<size_t>(n));
  ScriptMigration();
  const std::string slicePath = "/lists/" + std::string(kTaskId) + "-0";
  source.AddFault(fakes::SourceFault::Stall(slicePath, 0, 60s));

  auto first = StartAgent(conf);
  ASSERT_TRUE(fakes::Eventually([&] { return source.Requests(slicePath) == 1; })) << Log("agent.log");
  // The answer's head has arrived and its body is held back.
  std::this_thread::sleep_for(1s);
  first->Signal(SIGKILL);
  first->Wait();
  KeepOutput("first agent", *first);

  auto restarted = StartAgent(conf);
  const auto last = WaitForFinalReport(4, 60s);
  KeepOutput("restarted agent", *restarted);
  ASSERT_FALSE(last.is_null()) << restarted->Out() << Log("agent.log");
  EXPECT_EQ(last["finishedCount"], 4);
  EXPECT_EQ(last["failedCount"], 0);
  EXPECT_EQ(last["totalBytes"], TotalBytes());
  ExpectStoredExceptFailed();
  ExpectNoReportOvercounts();
  EXPECT_EQ(source.Requests(slicePath), 2);

  restarted->Signal(SIGTERM);
  restarted->Wait(30s);
  KeepOutput("restarted agent", *restarted);
}

INSTANTIATE_TEST_SUITE_P(Signals, AgentRestart, ::testing::Values(SIGKILL, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == SIGKILL ? std::string("Killed") : std::string("Terminated");
                         });

}  // namespace
}  // namespace reliability
