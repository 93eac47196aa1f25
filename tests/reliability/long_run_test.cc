// A long run in a few seconds: a migration of a few thousand small objects over two worker
// processes while one worker is killed and started again twice, the master's token expires
// once and the agent is stopped and started again on the same data path. Every object ends
// stored with its bytes and counted done once, none failed.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/reliability/reliability_fixture.h"

namespace reliability {
namespace {

constexpr int kObjects = 2000;

std::string ObjectName(int n) {
  std::string digits = std::to_string(n);
  return "object-" + std::string(5 - digits.size(), '0') + digits + ".bin";
}

class LongRun : public FaultDeployment {
 protected:
  // The objects the master has counted done so far.
  int64_t Finished() const { return LastReport(kTaskId).value("finishedCount", int64_t{0}); }

  // Waits until the master has counted at least `share` of the objects, then runs `step`.
  void At(double share, const std::string& what, const std::function<void()>& step) {
    const auto wanted = static_cast<int64_t>(share * kObjects);
    ASSERT_TRUE(fakes::Eventually([&] { return Finished() >= wanted; }, 60s))
        << what << ": " << Finished() << " of " << kObjects << " counted\n"
        << Log("agent.log").substr(0, 4000);
    step();
  }

  // A worker process with logs of its own under log/<name>.
  std::unique_ptr<fakes::AgentProcess> StartWorker(const std::string& name) {
    fakes::AgentConf workerConf = conf;
    workerConf.Set("Agent", "Type", "worker").Set("Log", "LogPath", dir.File("log/" + name));
    return StartAgent(workerConf, name + "-conf");
  }

  void Stop(const std::string& name, std::unique_ptr<fakes::AgentProcess>& process, int signo) {
    process->Signal(signo);
    process->Wait(60s);
    KeepOutput(name, *process);
  }
};

TEST_F(LongRun, EveryObjectIsCopiedAndCountedOnceAcrossKillsRestartsAndATokenExpiry) {
  for (int n = 0; n < kObjects; ++n) AddObject(ObjectName(n), 64 + (37 * static_cast<size_t>(n)) % 900);
  ScriptMigration({}, kObjects / 2);
  // The budget spreads the run over some seconds, so each step lands in the middle of it; a
  // killed worker's leases end after TaskExpireTime, each costing one retry of the five.
  conf.Set("Agent", "MixWoker", "false")
      .Set("Agent", "TaskExpireTime", "3")
      .Set("Agent", "DispatchMaxRetryTimes", "5")
      .Set("Agent", "LocalBufferTaskSize", "500")
      .Set("Agent", "OnlineTaskMaxNum", "200")
      .Set("Worker", "RenewTaskInterval", "1")
      .Set("Worker", "MaxConcurrency", "8")
      .Set("Worker", "RPCRequestMaxTasks", "20")
      .Set("FlowControl", "QPS", "250");
  auto agent = StartAgent(conf, "agent-conf");
  ASSERT_TRUE(fakes::Eventually([&] { return Log("agent.log").find("agent start success") != std::string::npos; }))
      << agent->Out();
  auto workerA = StartWorker("worker-a");
  auto workerB = StartWorker("worker-b");

  At(0.10, "first kill", [&] {
    Stop("worker-a, first run", workerA, SIGKILL);
    workerA = StartWorker("worker-a");
  });
  At(0.25, "token expiry", [&] { master.ExpireToken(); });
  At(0.40, "second kill", [&] {
    Stop("worker-a, second run", workerA, SIGKILL);
    workerA = StartWorker("worker-a");
  });
  At(0.55, "agent restart", [&] {
    Stop("agent, first run", agent, SIGTERM);
    agent = StartAgent(conf, "agent-conf");
  });

  const auto last = WaitForFinalReport(kObjects, 90s);
  ASSERT_FALSE(last.is_null()) << Finished() << " of " << kObjects << " counted\n" << agent->Out();
  ExpectEveryObjectDone(last);
  for (const auto& report : Reports(kTaskId)) EXPECT_TRUE(report["failedTasks"].empty()) << report.dump();
  EXPECT_EQ(master.Requests(fakes::MasterAction::kQuit).size(), 1u);

  Stop("worker-a", workerA, SIGTERM);
  Stop("worker-b", workerB, SIGTERM);
  Stop("agent", agent, SIGTERM);
}

}  // namespace
}  // namespace reliability
