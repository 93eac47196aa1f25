/*
 * Tests of ConfReloader and Configure::AutoLoad. A reload reads a configuration file and,
 * according to the running role, hands its values to the running Configure, to the task manager's
 * total and bucket flow control, or to worker callbacks for bandwidth and memory. The fixture
 * starts from a known running state, and the agent test support captures the log lines that the
 * tests check.
 */
#include "agent/autoload.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "agent/bucket_flow_control.h"
#include "tests/agent/agent_test_support.h"
#include "tests/common/task_fixture.h"
#include "tests/fakes/clock/manual_clock.h"

namespace agent {
namespace {

using std::chrono::milliseconds;

// Holds values of each kind a reload treats differently: report limits and flow control that an
// agent takes over, a port and a role that need a restart, a bucket quota written as
// name:QPS:bandwidth:interval, and worker totals in Mbit/s and GiB.
constexpr char kFile[] = R"([Agent]
Type = worker
TaskUpdateMaxFailedNum = 50
StopGenWhenMaxRetry = 9
RPCServerListenPort = 1234
[FlowControl]
QPS = 200
BandWidth = 10
FlowControlInterval = 2
BucketFlowControl = nb:7:1:3
[Worker]
MaxBandWidth = 2
MaxMemUsed = 3
)";

class ReloadTest : public ::testing::Test {
 protected:
  // The pool starts at QPS 100, 131072 bytes per second (1 Mbit/s) and a 1 s window, like
  // running.FlowControl; the two callbacks record what a reload hands to a worker.
  ReloadTest()
      : pool(common::TaskManager::NewTaskManager(10, {100, 131072, 1}, clock)),
        reloader(running, ReloadTargets{pool.get(), [this](int64_t v) { bandwidth = v; },
                                        [this](int64_t v) { memory = v; }}) {
    running.Agent.Type = "agent";
    running.Agent.TaskUpdateMaxFailedNum = 1000;
    running.Agent.StopGenWhenMaxRetry = 20;
    running.Agent.RPCServerListenPort = 9000;
    running.FlowControl = {100, 131072, 1, {}};
    // Bucket "old" lets a test see whether a reload replaced the bucket quotas.
    EXPECT_TRUE(pool->UploadBucketFlowControl("old", {1, 1, 1}));
    // Drops the lines logged while the fixture was built.
    agenttest::ClearLoggedLines();
  }

  fakes::ManualClock clock{1000};
  std::unique_ptr<common::TaskManager> pool;
  Configure running;
  std::atomic<int64_t> bandwidth{0};
  std::atomic<int64_t> memory{0};
  // Declared after clock, pool, running and the two counters, so all of them are built before its
  // constructor receives them.
  ConfReloader reloader;
  agenttest::TempDir dir;
};

TEST_F(ReloadTest, AgentTakesOverOnlyTheNamedValues) {
  ASSERT_TRUE(reloader.ReloadOnce(dir.Write("agent.conf", kFile)));
  // BandWidth 10 Mbit/s becomes 10 * 131072 = 1310720 bytes per second.
  EXPECT_EQ(pool->GetFlowControl(), (common::QuotaCfg{200, 10 * 131072, 2}));
  EXPECT_EQ(running.FlowControl.QPS, 200);
  EXPECT_EQ(running.FlowControl.BandWidth, 10 * 131072);
  EXPECT_EQ(running.FlowControl.FlowControlInterval, 2);
  EXPECT_EQ(running.Agent.TaskUpdateMaxFailedNum, 50);
  EXPECT_EQ(running.Agent.StopGenWhenMaxRetry, 9);
  // The rest needs a restart; the role is the running one.
  EXPECT_EQ(running.Agent.RPCServerListenPort, 9000);
  // The file says worker, but the role stays the running one.
  EXPECT_EQ(running.Agent.Type, "agent");
  // An agent that is not a mixed worker hands over no worker totals.
  EXPECT_EQ(bandwidth, 0);
  // A reload replaces the whole bucket set: "old" is gone, "nb" is in.
  EXPECT_FALSE(pool->GetBucketFlowControl("old"));
  EXPECT_EQ(pool->GetBucketFlowControl("nb"), (common::QuotaCfg{7, 131072, 3}));
  EXPECT_TRUE(agenttest::Logged(logengine::TRACE, "update TaskUpdateMaxFailedNum to 50"));
  EXPECT_TRUE(agenttest::Logged(logengine::TRACE, "update StopGenWhenMaxRetry to 9"));
  EXPECT_TRUE(agenttest::Logged(
      logengine::TRACE,
      "upload task manager flow control configure success, new configure: common.QuotaCfg{QPS:200, "
      "Bandwidth:1310720, FlowcontrolInterval:2}"));
  EXPECT_TRUE(agenttest::Logged(logengine::TRACE, "set bucket nb, quota:common.QuotaCfg{QPS:7,"));
}

TEST_F(ReloadTest, UnchangedTotalsStillRecreateBucketQuotas) {
  // Totals equal to the running ones, since 1 Mbit/s is 131072 bytes per second.
  const std::string path = dir.Write("agent.conf",
                                     "[FlowControl]\nQPS = 100\nBandWidth = 1\nFlowControlInterval = 1\n"
                                     "BucketFlowControl = b1:10:100:1\nBucketFlowControl = b2:5:50:1\n");
  ASSERT_TRUE(reloader.ReloadOnce(path));
  EXPECT_TRUE(agenttest::Logged(logengine::TRACE, "task manager flow control configure not changed, now is: "
                                                  "common.QuotaCfg{QPS:100, Bandwidth:131072, FlowcontrolInterval:1}"));
  // b1's 100 Mbit/s becomes 13107200 bytes per second.
  EXPECT_EQ(pool->GetBucketFlowControl("b1"), (common::QuotaCfg{10, 13107200, 1}));
  EXPECT_EQ(pool->GetBucketFlowControl("b2"), (common::QuotaCfg{5, 50 * 131072, 1}));
  // The process-wide bucket map holds exactly the two buckets of the file.
  EXPECT_EQ(BucketFlowControlMap().size(), 2u);
  // Report limits of 0 keep the running values.
  EXPECT_EQ(running.Agent.TaskUpdateMaxFailedNum, 1000);
}

// A budget of 0 admits nothing, a negative one neither, and with a window of no length it
// would have the dispatch offer its task again at once: such a reload changes no quota.
TEST_F(ReloadTest, ZeroOrNegativeFlowControlValueKeepsQuotasButTakesReportLimits) {
  struct Case {
    const char* section;  // from the file's fourth line on
    const char* named;    // the refused value, after the file's name
    const char* logged;   // the section's dump
  };
  const Case cases[] = {
      {"QPS = 0\nBandWidth = 3\nFlowControlInterval = 1\nBucketFlowControl = nb:1:1:1\n", ":4:1: [FlowControl] \"QPS\" 0",
       "agent.FlowControlCfg{QPS:0, BandWidth:3, FlowControlInterval:1, BucketFlowControl:[]string{\"nb:1:1:1\"}}"},
      {"BandWidth = 3\nFlowControlInterval = 1\n", ": [FlowControl] \"QPS\" 0", "agent.FlowControlCfg{QPS:0, BandWidth:3, "},
      {"QPS = -1\nBandWidth = 3\nFlowControlInterval = 0\n", ":4:1: [FlowControl] \"QPS\" -1",
       "agent.FlowControlCfg{QPS:-1, BandWidth:3, "},
      {"QPS = 5\nBandWidth = -3\nFlowControlInterval = 1\n", ":5:1: [FlowControl] \"BandWidth\" -3",
       "agent.FlowControlCfg{QPS:5, BandWidth:-3, "},
      {"QPS = 5\nBandWidth = 3\nFlowControlInterval = -1\n", ":6:1: [FlowControl] \"FlowControlInterval\" -1",
       "agent.FlowControlCfg{QPS:5, BandWidth:3, FlowControlInterval:-1"},
      {"QPS = 5\nBandWidth = 3\nFlowControlInterval = 1\nBucketFlowControl = nb:1:1:1\nBucketFlowControl = dst:-1:100:1\n",
       ":8:1: [FlowControl] \"BucketFlowControl\" entry \"dst:-1:100:1\"",
       "agent.FlowControlCfg{QPS:5, BandWidth:3, FlowControlInterval:1, BucketFlowControl:[]string{\"nb:1:1:1\", "
       "\"dst:-1:100:1\"}}"},
      {"QPS = 5\nBandWidth = 3\nFlowControlInterval = 1\nBucketFlowControl = dst:1:100:-1\n",
       ":7:1: [FlowControl] \"BucketFlowControl\" entry \"dst:1:100:-1\"",
       "agent.FlowControlCfg{QPS:5, BandWidth:3, FlowControlInterval:1, BucketFlowControl:[]string{\"dst:1:100:-1\"}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    // Each case starts from a clean log and the same report limit, so a result cannot carry over
    // from the previous case.
    agenttest::ClearLoggedLines();
    running.Agent.TaskUpdateMaxFailedNum = 1000;
    const std::string path =
        dir.Write("agent.conf", std::string("[Agent]\nTaskUpdateMaxFailedNum = 5\n[FlowControl]\n") + c.section);
    // A refused flow-control section still counts as a successful reload.
    ASSERT_TRUE(reloader.ReloadOnce(path));
    EXPECT_TRUE(agenttest::Logged(logengine::WARNING,
                                  path + c.named + ": flow control configure not valid: " + c.logged));
    EXPECT_EQ(pool->GetFlowControl(), (common::QuotaCfg{100, 131072, 1}));
    EXPECT_EQ(running.FlowControl.QPS, 100);
    EXPECT_TRUE(pool->GetBucketFlowControl("old"));
    EXPECT_FALSE(pool->GetBucketFlowControl("nb"));
    EXPECT_FALSE(pool->GetBucketFlowControl("dst"));
    // The report limit of the same file is taken even though flow control was refused.
    EXPECT_EQ(running.Agent.TaskUpdateMaxFailedNum, 5);
  }
}

// A lower budget counts from the reload on: what went out within the old one is no debt to it.
// With an injected clock, counts the tasks admitted in the seconds after a reload that lowers
// a budget in the middle of its window, against what the new budget admits.
TEST(ReloadBudgetTest, ALoweredBudgetAdmitsWhatItAllowsFromTheReloadOn) {
  constexpr int64_t kMiB = 1 << 20;
  // 100000 Mbit/s, large enough that the byte budget never limits these objects.
  constexpr int64_t kOpen = 100000;  // Mbit/s: no limit for these objects
  struct Case {
    const char* name;
    common::QuotaCfg total;      // before the reload
    common::QuotaCfg bucket;     // of bucket "b" before the reload; QPS 0: none
    const char* reloaded;        // the [FlowControl] section read by the reload
    int64_t size;                // of each object
    int64_t least, most;         // admitted in the 90 seconds after the reload
  };
  const Case cases[] = {
      // 100 Mbit/s, then 1 Mbit/s: one object of 8 Mbit every 8 s.
      {"bandwidth, 1 s windows", {10000, 100 * 131072, 1}, {}, "QPS = 10000\nBandWidth = 1\nFlowControlInterval = 1\n",
       kMiB, 11, 12},
      {"bandwidth, 60 s windows", {10000, 100 * 131072, 60}, {}, "QPS = 10000\nBandWidth = 1\nFlowControlInterval = 60\n",
       kMiB, 10, 12},
      // 100 tasks a second, then 1.
      {"qps, 60 s windows", {100, kOpen * 131072, 60}, {}, "QPS = 1\nBandWidth = 100000\nFlowControlInterval = 60\n", 1,
       85, 91},
      // A bucket's budget is installed afresh by every reload.
      {"bucket bandwidth", {10000, kOpen * 131072, 1}, {10000, 100 * 131072, 1},
       "QPS = 10000\nBandWidth = 100000\nFlowControlInterval = 1\nBucketFlowControl = b:10000:1:1\n", kMiB, 11, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::ManualClock clock(1000);
    // Capacity 1000 exceeds anything offered in a second here, so only the budgets refuse tasks.
    auto pool = common::TaskManager::NewTaskManager(1000, c.total, clock);
    if (c.bucket.QPS > 0) {
      ASSERT_TRUE(pool->UploadBucketFlowControl("b", c.bucket).has_value());
    }
    Configure running;
    running.Agent.Type = "agent";
    ConfReloader reloader(running, ReloadTargets{pool.get(), {}, {}});
    int offered = 0;
    // Offers tasks with fresh names of c.size bytes in bucket "b" until AddTask refuses one and
    // returns how many were taken; offered keeps growing across calls so names never repeat.
    const auto admitAll = [&] {
      int admitted = 0;
      for (;;) {
        auto task = common::testing::MakeTask("o" + std::to_string(offered++), "m", c.size, 3, "b");
        if (!pool->AddTask(task).ok()) return admitted;
        ++admitted;
      }
    };
    // Uses up the first second under the old budget, so any debt would show after the reload.
    ASSERT_GT(admitAll(), 1);  // the first second's full use under the old budget
    agenttest::TempDir dir;
    ASSERT_TRUE(reloader.ReloadOnce(dir.Write("agent.conf", std::string("[FlowControl]\n") + c.reloaded)));
    int64_t admitted = 0;
    int64_t first = -1;
    // Each step advances the injected clock by one second and offers as much as the pool takes.
    for (int64_t second = 1; second <= 90; ++second) {
      clock.Advance(1);
      const int now = admitAll();
      if (now > 0 && first < 0) first = second;
      admitted += now;
    }
    EXPECT_GE(admitted, c.least);
    EXPECT_LE(admitted, c.most);
    // Admission resumes in the first second after the reload, with no wait to pay off use made
    // under the old budget.
    EXPECT_EQ(first, 1);
  }
}

TEST_F(ReloadTest, FileThatCannotBeReadChangesNothing) {
  const Configure before = running;
  // A file that is missing fails the reload and is logged with the stat error.
  EXPECT_FALSE(reloader.ReloadOnce(dir.File("missing.conf")));
  EXPECT_TRUE(agenttest::Logged(logengine::ERROR, "stat conf file: " + dir.File("missing.conf") +
                                                      " err: stat " + dir.File("missing.conf") +
                                                      ": No such file or directory"));
  const std::string unknownKey = std::string(kFile) + "NoSuchKey = 1\n";
  // One unknown key fails the whole file, although every other line of kFile is valid.
  EXPECT_FALSE(reloader.ReloadOnce(dir.Write("unknown.conf", unknownKey)));
  // A section header without its closing bracket cannot be parsed.
  EXPECT_FALSE(reloader.ReloadOnce(dir.Write("broken.conf", "[FlowControl\nQPS = 1\n")));
  EXPECT_TRUE(agenttest::Logged(logengine::ERROR, "load flow control configure err: "));
  EXPECT_EQ(running.FlowControl.QPS, before.FlowControl.QPS);
  EXPECT_EQ(running.Agent.TaskUpdateMaxFailedNum, before.Agent.TaskUpdateMaxFailedNum);
  EXPECT_EQ(pool->GetFlowControl(), (common::QuotaCfg{100, 131072, 1}));
  EXPECT_TRUE(pool->GetBucketFlowControl("old"));
}

TEST_F(ReloadTest, WorkerRolesHandOverByteAndMemoryTotals) {
  running.Agent.Type = "worker";
  ASSERT_TRUE(reloader.ReloadOnce(dir.Write("agent.conf", kFile)));
  // 2 Mbit/s becomes 262144 bytes per second, and 3 GiB becomes 3 << 30 bytes.
  EXPECT_EQ(bandwidth, 2 * 131072);
  EXPECT_EQ(memory, 3LL << 30);
  // A worker role leaves the pool's flow control and the report limits as they were.
  EXPECT_EQ(pool->GetFlowControl(), (common::QuotaCfg{100, 131072, 1}));
  EXPECT_EQ(running.Agent.TaskUpdateMaxFailedNum, 1000);

  running.Agent.Type = "agent";
  // An agent that is also a worker hands over worker totals as well.
  running.Agent.MixWoker = true;
  bandwidth = 0;
  ASSERT_TRUE(reloader.ReloadOnce(dir.Write("mixed.conf", "[Worker]\nMaxBandWidth = 4\n")));
  EXPECT_EQ(bandwidth, 4 * 131072);
  EXPECT_EQ(memory, 3LL << 30);  // 0 in the file: not handed over
}

TEST_F(ReloadTest, LoopRereadsEveryIntervalUntilStopped) {
  const std::string path = dir.Write("agent.conf", "[Agent]\nStopGenWhenMaxRetry = 3\n");
  std::stop_source stop;
  // The loop runs on its own thread with 1 ms for both durations, so rereads come soon enough for
  // the waits below.
  std::thread loop([&] { reloader.Run(path, milliseconds(1), milliseconds(1), stop.get_token()); });
  auto waitFor = [&](int64_t value) {
    // LoadShared is used because the loop thread writes this value concurrently; the wait gives up
    // after 5000 polls of about 1 ms.
    for (int i = 0; i < 5000 && LoadShared(running.Agent.StopGenWhenMaxRetry) != value; ++i) {
      std::this_thread::sleep_for(milliseconds(1));
    }
    return LoadShared(running.Agent.StopGenWhenMaxRetry) == value;
  };
  EXPECT_TRUE(waitFor(3));
  // Rewriting the same path must be picked up by a later reread of the loop.
  dir.Write("agent.conf", "[Agent]\nStopGenWhenMaxRetry = 4\n");
  EXPECT_TRUE(waitFor(4));
  // join returns only if Run ends once stop is requested.
  stop.request_stop();
  loop.join();
}

TEST(AutoLoadTest, NonPositiveIntervalLogsOnceAndReturns) {
  agenttest::ClearLoggedLines();
  Configure cfg;
  // An interval of 0 is the boundary case that already counts as not positive.
  cfg.Agent.ConfAutoLoadInterval = 0;
  // The call returns at once, without starting a reload loop, so the nonexistent path is never
  // read.
  cfg.AutoLoad("/nonexistent/agent.conf", {});
  EXPECT_TRUE(agenttest::Logged(logengine::INFO, "configure auto load interval less equal than 0, not auto reload conf"));
}

}  // namespace
}  // namespace agent
