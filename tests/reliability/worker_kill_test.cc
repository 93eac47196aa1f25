// A worker process killed with SIGKILL in the middle of its transfers: the agent's leases
// expire, a second worker takes the tasks, and every object is stored and counted once.
#include <gtest/gtest.h>

#include <csignal>

#include "tests/reliability/reliability_fixture.h"

namespace reliability {
namespace {

using fakes::Fault;
using WorkerKilled = FaultDeployment;

TEST_F(WorkerKilled, LeasesExpireAndASecondWorkerFinishesEveryObject) {
  AddObject("single-1.bin", 3000);
  AddObject("single-2.bin", 5000);
  AddObject("parts.bin", 2 * 1048576 + 17);
  AddObject("small.bin", 7);
  // The first worker hangs in these requests until it is killed.
  store.AddFault(Fault::Delay(8s).OnMethod("PUT").OnKey("single-1.bin").Times(1));
  store.AddFault(Fault::Delay(8s).OnMethod("PUT").OnKey("parts.bin").OnParam("partNumber").Times(2));
  ScriptMigration();

  conf.Set("Agent", "MixWoker", "false").Set("Agent", "TaskExpireTime", "2").Set("Worker", "RenewTaskInterval", "1");
  auto agent = StartAgent(conf, "agent-conf");
  fakes::AgentConf workerConf = conf;
  workerConf.Set("Agent", "Type", "worker");
  ASSERT_TRUE(fakes::Eventually([&] { return Log("agent.log").find("agent start success") != std::string::npos; }))
      << agent->Out();

  auto first = StartAgent(workerConf, "worker-conf");
  // The unhindered objects are stored and the put of single-1.bin hangs in the store.
  ASSERT_TRUE(fakes::Eventually([&] {
    const std::string log = first->Out() + Log("worker.log.wf");
    return Stored("small.bin") != "<missing>" && Stored("single-2.bin") != "<missing>" &&
           log.find("start put object, dstBucket: dest-bucket, dstObject: single-1.bin") != std::string::npos;
  })) << first->Out() << Log("worker.log.wf");
  first->Signal(SIGKILL);
  first->Wait();
  KeepOutput("first worker", *first);

  auto second = StartAgent(workerConf, "worker-conf");
  const auto last = WaitForFinalReport(static_cast<int64_t>(objects.size()), 90s);
  KeepOutput("second worker", *second);
  KeepOutput("agent", *agent);
  ASSERT_FALSE(last.is_null()) << agent->Out() << Log("agent.log") << Log("worker.log.wf");
  EXPECT_EQ(last["finishedCount"], objects.size());
  EXPECT_EQ(last["failedCount"], 0);
  EXPECT_EQ(last["totalBytes"], TotalBytes());
  ExpectStoredExceptFailed();
  ExpectNoReportOvercounts();

  second->Signal(SIGTERM);
  agent->Signal(SIGTERM);
  second->Wait();
  agent->Wait();
  KeepOutput("second worker", *second);
  KeepOutput("agent", *agent);
}

}  // namespace
}  // namespace reliability
