// A worker process starting up against a task service on loopback: it waits for one that is
// not up yet, a stop ends the wait, and a refused token ends the start-up with its reason and
// without telling the service manager it is ready.
#include <gtest/gtest.h>

#include <csignal>
#include <limits>
#include <memory>
#include <string>

#include "common/task_manager.h"
#include "common/task_rpc.h"
#include "common/task_server.h"
#include "platform/rpc/client.h"
#include "platform/rpc/server.h"
#include "tests/agent_main/deployment.h"
#include "tests/agent_main/notify_socket.h"
#include "tests/common/task_fixture.h"

namespace fakes {
namespace {

constexpr int64_t kUnbounded = std::numeric_limits<int64_t>::max();

class WorkerStartUp : public Deployment {
 protected:
  WorkerStartUp() {
    conf.Set("Agent", "Type", "worker");
    pool_->UpdateMigrationMap({"mig-1"});
  }
  ~WorkerStartUp() override {
    if (server_) server_->Stop();
  }

  // The agent's task service at the worker's address, with `token`.
  void ServeTasks(const std::string& token) {
    service_ = std::make_unique<common::TaskServer>(token, *pool_);
    server_ = std::make_unique<platform::rpc::Server>(std::string(common::TaskRPCPath));
    common::RegisterTaskServer(*server_, *service_);
    EXPECT_TRUE(server_->Listen("127.0.0.1", rpcPort).has_value());
  }
  // How many tasks a worker with `token` still finds; it takes them.
  size_t TasksLeft(const std::string& token) {
    auto client = platform::rpc::Client::Dial("127.0.0.1", rpcPort, common::TaskRPCPath);
    if (!client) return 0;
    common::GetTaskResponse fetched;
    if (!(*client)->Call("TaskServer.GetTask", common::GetTaskRequest{10, token, "127.0.0.1"}, fetched)) return 0;
    return fetched.Tasks.size();
  }
  bool Dialling() {
    return Eventually([&] { return Log("worker.log.wf").find("rpc dailing err: ") != std::string::npos; });
  }

  NotifySocket notify{dir.File("notify")};
  std::unique_ptr<common::TaskManager> pool_ = common::TaskManager::NewTaskManager(100, {kUnbounded, kUnbounded, 60});
  std::unique_ptr<common::TaskServer> service_;
  std::unique_ptr<platform::rpc::Server> server_;
};

TEST_F(WorkerStartUp, ARefusedTokenEndsTheWorkerWithItsReasonAndNoReady) {
  ASSERT_TRUE(notify.bound());
  ASSERT_TRUE(pool_->AddTask(common::testing::MakeTask("object")).ok());
  ServeTasks("the-agents-own-token");
  const Finished run = StartAgent(conf)->Wait(10s);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.out.find("agent-worker init failed, the task service at 127.0.0.1:" + std::to_string(rpcPort) +
                         " refuses this worker's \"SecurityToken\": it must be the agent's own\n"),
            std::string::npos)
      << run.out;
  const std::string token = conf.Get("Agent", "SecurityToken");
  EXPECT_EQ(run.out.find(token), std::string::npos);
  EXPECT_EQ(Log("worker.log.wf").find(token), std::string::npos);
  EXPECT_TRUE(notify.Messages().empty()) << notify.Messages().front();
  EXPECT_EQ(TasksLeft("the-agents-own-token"), 1u);
}

TEST_F(WorkerStartUp, AWorkerWaitsForATaskServiceThatIsNotUpYet) {
  ASSERT_TRUE(notify.bound());
  auto worker = StartAgent(conf);
  ASSERT_TRUE(Dialling()) << worker->Out();
  EXPECT_TRUE(notify.Messages().empty());
  ServeTasks(conf.Get("Agent", "SecurityToken"));
  EXPECT_TRUE(notify.WaitFor("READY=1")) << worker->Out();
  worker->Signal(SIGTERM);
  EXPECT_EQ(worker->Wait().exitStatus, 1);
}

TEST_F(WorkerStartUp, AStopSignalEndsTheWaitForTheTaskServiceAtOnce) {
  ASSERT_TRUE(notify.bound());
  auto worker = StartAgent(conf);
  ASSERT_TRUE(Dialling()) << worker->Out();
  const auto signalled = std::chrono::steady_clock::now();
  worker->Signal(SIGTERM);
  const Finished run = worker->Wait(10s);
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 3s);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.out.find("main():start-up stopped by signal 15\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("agent-worker init failed"), std::string::npos) << run.out;
  EXPECT_TRUE(notify.Messages().empty());
  // MixWoker is set, yet Type "worker" runs the worker block only.
  EXPECT_TRUE(master.Requests().empty());
}

}  // namespace
}  // namespace fakes
