// A worker process killed with SIGKILL in the middle of its transfers: the agent's leases
// expire, a second worker takes the tasks, one retry is counted for each, and every object is
// stored and counted once.
#include <gtest/gtest.h>

#include <csignal>

#include "tests/reliability/reliability_fixture.h"

namespace reliability {
namespace {

using fakes::Fault;

class WorkerKilled : public FaultDeployment {
 protected:
  // Store requests of one key with the given method that carry (or, with an empty name, do
  // not need) the query parameter.
  int RequestsOf(const std::string& key, const std::string& method, const std::string& param = "") const {
    int n = 0;
    for (const auto& request : store.Requests()) {
      n += request.key == key && request.method == method && (param.empty() || request.HasParam(param));
    }
    return n;
  }
};

TEST_F(WorkerKilled, LeasesExpireAndASecondWorkerFinishesEveryObject) {
  AddObject("single-1.bin", 3000);
  AddObject("single-2.bin", 5000);
  AddObject("parts.bin", 2 * 1048576 + 17);
  AddObject("small.bin", 7);
  // The first worker hangs in these requests until it is killed.
  store.AddFault(Fault::Delay(8s).OnMethod("PUT").OnKey("single-1.bin").Times(1));
  store.AddFault(Fault::Delay(8s).OnMethod("PUT").OnKey("parts.bin").OnParam("partNumber").Times(2));
  ScriptMigration();

  // With two tries per task, a hand-over that counted more than one retry would end the
  // killed transfers failed.
  conf.Set("Agent", "MixWoker", "false")
      .Set("Agent", "TaskExpireTime", "2")
      .Set("Agent", "DispatchMaxRetryTimes", "2")
      .Set("Worker", "RenewTaskInterval", "1");
  auto agent = StartAgent(conf, "agent-conf");
  fakes::AgentConf workerConf = conf;
  workerConf.Set("Agent", "Type", "worker");
  ASSERT_TRUE(fakes::Eventually([&] { return Log("agent.log").find("agent start success") != std::string::npos; }))
      << agent->Out();

  auto first = StartAgent(workerConf, "worker-conf");
  // The unhindered objects are stored, the multipart upload has begun and the put of
  // single-1.bin hangs in the store.
  ASSERT_TRUE(fakes::Eventually([&] {
    const std::string log = first->Out() + Log("worker.log.wf");
    return Stored("small.bin") != "<missing>" && Stored("single-2.bin") != "<missing>" &&
           RequestsOf("parts.bin", "POST", "uploads") == 1 &&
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
  ExpectEveryObjectDone(last);
  for (const auto& report : Reports(kTaskId)) EXPECT_TRUE(report["failedTasks"].empty()) << report.dump();
  // One put by each worker for the killed single put, one upload begun by each for the killed
  // multipart upload and completed once. (An object stored just before the kill, whose result
  // had not reached the agent yet, is copied again too: that costs a put, never a count.)
  EXPECT_EQ(RequestsOf("single-1.bin", "PUT"), 2);
  EXPECT_EQ(RequestsOf("parts.bin", "POST", "uploads"), 2);
  EXPECT_EQ(RequestsOf("parts.bin", "POST", "uploadId"), 1);

  second->Signal(SIGTERM);
  agent->Signal(SIGTERM);
  second->Wait();
  agent->Wait();
  KeepOutput("second worker", *second);
  KeepOutput("agent", *agent);
}

}  // namespace
}  // namespace reliability
