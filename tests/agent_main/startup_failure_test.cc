// Agent-role start-up steps that end the process: what each prints and the exit status.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/agent_main/deployment.h"

namespace fakes {
namespace {

using StartupFailure = Deployment;

TEST_F(StartupFailure, EmptyAccessKeyEndsStartUpInRegistration) {
  auto agent = StartAgent(conf.Set("Account", "AccessKeyID", ""));
  const Finished run = agent->Wait();
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.out.find("agent static variable init err: accessKeyId should not be empty\n"), std::string::npos)
      << run.out;
  EXPECT_TRUE(master.Requests().empty());
}

TEST_F(StartupFailure, RefusedRegistrationEndsStartUp) {
  master.QueueAnswer(MasterAction::kInitialization, ScriptedAnswer::Status(2, "user has no tasks"));
  auto agent = StartAgent(conf);
  const Finished run = agent->Wait();
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.out.find("agent static variable init err: "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("user has no tasks"), std::string::npos) << run.out;
  EXPECT_EQ(master.Requests(MasterAction::kInitialization).size(), 1u);
}

TEST_F(StartupFailure, TakenTaskServicePortEndsStartUpAfterTheLoopsStarted) {
  // Another process's listener on every interface, as the agent would bind.
  const int taken = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_any;
  addr.sin6_port = htons(static_cast<uint16_t>(rpcPort));
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(taken, 1), 0);

  auto agent = StartAgent(conf.Set("Agent", "MixWoker", "false"));
  const Finished run = agent->Wait();
  ::close(taken);
  EXPECT_EQ(run.exitStatus, 1);
  const std::string prefix = "start task serve failed: start task error:listen tcp :" + std::to_string(rpcPort);
  EXPECT_NE(run.out.find(prefix), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("in use"), std::string::npos) << run.out;
  EXPECT_NE(Log("agent.log").find("agent start success"), std::string::npos);
}

TEST_F(StartupFailure, EmptySecurityTokenIsWarnedAbout) {
  auto agent = StartAgent(conf.Set("Agent", "SecurityToken", "").Set("Agent", "MixWoker", "false"));
  ASSERT_TRUE(agent->WaitForOut("\"SecurityToken\" is empty"));
  EXPECT_NE(agent->Out().find("the task service on port " + std::to_string(rpcPort) +
                              " hands tasks to anyone who can reach it\n"),
            std::string::npos);
  agent->Signal(SIGTERM);
  EXPECT_EQ(agent->Wait().exitStatus, 1);
  EXPECT_NE(Log("agent.wf.log").find("\"SecurityToken\" is empty"), std::string::npos);
}

}  // namespace
}  // namespace fakes
