// The service manager's notification: READY=1 once start-up has succeeded, through the socket
// NOTIFY_SOCKET names (a path or an abstract name), and nothing when start-up fails.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "tests/agent_main/deployment.h"
#include "tests/agent_main/notify_socket.h"

namespace fakes {
namespace {

using ServiceNotify = Deployment;

TEST_F(ServiceNotify, ReadyIsToldOnceStartUpSucceededAndStoppingOnTheStopSignal) {
  for (const std::string& name : {dir.File("notify"), "@mig-notify-" + std::to_string(::getpid())}) {
    SCOPED_TRACE(name);
    NotifySocket socket(name);
    ASSERT_TRUE(socket.bound());
    auto agent = StartAgent(conf);
    ASSERT_TRUE(socket.WaitFor("READY=1")) << agent->Out();
    // Both roles had started when it came (their lines reach the files a moment later).
    EXPECT_TRUE(PortOpen(rpcPort));
    EXPECT_TRUE(Eventually([&] { return Log("agent.log").find("agent start success") != std::string::npos; }));
    EXPECT_TRUE(Eventually([&] { return Log("worker.log.wf").find("agent-worker start") != std::string::npos; }));
    agent->Signal(SIGTERM);
    EXPECT_EQ(agent->Wait().exitStatus, 1);
    EXPECT_EQ(socket.Messages(), (std::vector<std::string>{"READY=1", "STOPPING=1"}));
  }
}

TEST_F(ServiceNotify, NothingIsToldWhenStartUpFails) {
  NotifySocket socket(dir.File("notify"));
  ASSERT_TRUE(socket.bound());
  master.QueueAnswer(MasterAction::kInitialization, ScriptedAnswer::Status(2, "user has no tasks"));
  const Finished refused = StartAgent(conf)->Wait();
  EXPECT_EQ(refused.exitStatus, 1);
  const Finished badWorker = StartAgent(conf.Set("Worker", "MaxConcurrency", "0"))->Wait();
  EXPECT_EQ(badWorker.exitStatus, 1);
  EXPECT_TRUE(socket.Messages().empty()) << socket.Messages().front();
}

}  // namespace
}  // namespace fakes
