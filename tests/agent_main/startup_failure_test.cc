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

TEST_F(StartupFailure, WeakSecurityTokenIsWarnedAboutWithoutShowingIt) {
  const std::string port = std::to_string(rpcPort);
  const std::string advice = "; choose a random token of 16 bytes or more (openssl rand -hex 32)\n";
  struct Case {
    std::string token;
    std::string warning;  // empty: none
  };
  const Case cases[] = {
      {"", "warning: \"SecurityToken\" is empty, the task service on port " + port +
               " hands tasks to anyone who can reach it\n"},
      {"change-me", "warning: \"SecurityToken\" is the sample's placeholder, the task service on port " + port +
                        " hands tasks to anyone who has read the sample" + advice},
      {"fifteen-bytes!!", "warning: \"SecurityToken\" is shorter than 16 bytes, the task service on port " + port +
                              " hands tasks to anyone who guesses it" + advice},
      {"sixteen-bytes!!!", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    // A refused registration ends the start-up right after the warning would have been given.
    master.QueueAnswer(MasterAction::kInitialization, ScriptedAnswer::Status(2, "user has no tasks"));
    auto agent = StartAgent(conf.Set("Agent", "SecurityToken", c.token).Set("Agent", "MixWoker", "false"));
    const Finished run = agent->Wait();
    EXPECT_EQ(run.exitStatus, 1);
    ASSERT_NE(run.out.find("agent static variable init err: "), std::string::npos) << run.out;
    if (c.warning.empty()) {
      EXPECT_EQ(run.out.find("SecurityToken"), std::string::npos) << run.out;
      continue;
    }
    EXPECT_NE(run.out.find(c.warning), std::string::npos) << run.out;
    EXPECT_NE(Log("agent.wf.log").find(c.warning.substr(0, c.warning.size() - 1)), std::string::npos);
    if (!c.token.empty()) {
      EXPECT_EQ(run.out.find(c.token), std::string::npos) << run.out;
    }
  }
}

}  // namespace
}  // namespace fakes
