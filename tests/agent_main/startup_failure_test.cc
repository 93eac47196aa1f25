// Agent-role start-up steps that end the process: what each prints and the exit status.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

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

TEST_F(StartupFailure, TakenTaskServicePortEndsStartUpAfterTheLoopsStartedAndQuits) {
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
  // Registered, then failed: the master hears that the agent has quit.
  EXPECT_EQ(master.Requests(MasterAction::kInitialization).size(), 1u);
  EXPECT_EQ(master.Requests(MasterAction::kQuit).size(), 1u);
}

TEST_F(StartupFailure, WorkerFailingAfterTheAgentRegisteredQuits) {
  // The worker's log file cannot be opened: a directory holds its name.
  std::filesystem::create_directories(dir.File("log/worker.log.wf"));
  auto agent = StartAgent(conf);
  const Finished run = agent->Wait();
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.out.find("agent-worker: err in log.Init():"), std::string::npos) << run.out;
  EXPECT_EQ(master.Requests(MasterAction::kInitialization).size(), 1u);
  EXPECT_EQ(master.Requests(MasterAction::kQuit).size(), 1u);
}

// What the configuration refuses ends start-up before the first request to the master, in the
// mixed role too, where the worker's values were once checked only after registering. Each
// refusal names the file, the line and the key as agent.conf spells it.
TEST_F(StartupFailure, RefusedValuesEndStartUpBeforeAnyRequestToTheMaster) {
  struct Case {
    const char* section;
    const char* key;
    const char* value;
    const char* step;     // the start-up step's own opening
    std::string refusal;  // after the position
  };
  const std::string advice =
      ": the task service would hand tasks, with their keys, to anyone who shows it; set a random token of 16 bytes "
      "or more, the same in the agent's and every worker's agent.conf, e.g. the output of: openssl rand -hex 32\n";
  const char* check = "main():err in check configure:";
  const char* worker = "agent-worker: err in conf.Init():";
  const Case cases[] = {
      {"Agent", "SecurityToken", "", check, "[Agent] \"SecurityToken\" is empty" + advice},
      {"Agent", "SecurityToken", "change-me", check, "[Agent] \"SecurityToken\" is the sample's placeholder" + advice},
      {"Agent", "RPCServerListenPort", "70000", check,
       "[Agent] \"RPCServerListenPort\" 70000 is not a TCP port (1 to 65535)\n"},
      {"Agent", "RPCServerListenPort", "-1", check, "[Agent] \"RPCServerListenPort\" -1 is not a TCP port (1 to 65535)\n"},
      // The workers renew every 5 s.
      {"Agent", "TaskExpireTime", "5", check,
       "[Agent] \"TaskExpireTime\" 5 not valid, it must be longer than [Worker] \"RenewTaskInterval\" 5: a task whose "
       "lease runs out while its transfer goes on is handed out again\n"},
      {"Worker", "MaxConcurrency", "-4", worker, "[Worker] \"MaxConcurrency\" must be at least 1, got -4\n"},
      {"Worker", "MigrateMaxRetryTimes", "0", worker, "[Worker] \"MigrateMaxRetryTimes\" must be at least 1, got 0\n"},
      {"Worker", "AgentServer", "", worker,
       "[Worker] \"AgentServer\" names no host: the worker could not reach the task service\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    AgentConf refused = conf;
    const Finished run = StartAgent(refused.Set(c.section, c.key, c.value))->Wait();
    EXPECT_EQ(run.exitStatus, 1);
    // The line that sets the key: Render writes key = "value", one a line.
    const std::string path = dir.File("conf/agent.conf");
    const std::string text = ReadFile(path);
    const size_t at = text.find("\n" + std::string(c.key) + " = ");
    ASSERT_NE(at, std::string::npos);
    const std::string line = std::to_string(std::count(text.begin(), text.begin() + at + 1, '\n') + 1);
    const std::string printed = c.step + path + ":" + line + ":1: " + c.refusal;
    EXPECT_NE(run.out.find(printed), std::string::npos) << printed << "\nnot in:\n" << run.out;
    EXPECT_TRUE(master.Requests().empty()) << master.Requests().size() << " requests";
  }
}

TEST_F(StartupFailure, ShortSecurityTokenIsWarnedAboutWithoutShowingIt) {
  const std::string warning = "warning: \"SecurityToken\" is shorter than 16 bytes, the task service on port " +
                              std::to_string(rpcPort) +
                              " hands tasks to anyone who guesses it; choose a random token of 16 bytes or more "
                              "(openssl rand -hex 32)\n";
  for (const std::string& token : {std::string("fifteen-bytes!!"), std::string("sixteen-bytes!!!")}) {
    SCOPED_TRACE(token);
    const bool weak = token.size() < 16;
    // A refused registration ends the start-up right after the warning would have been given.
    master.QueueAnswer(MasterAction::kInitialization, ScriptedAnswer::Status(2, "user has no tasks"));
    auto agent = StartAgent(conf.Set("Agent", "SecurityToken", token).Set("Agent", "MixWoker", "false"));
    const Finished run = agent->Wait();
    EXPECT_EQ(run.exitStatus, 1);
    ASSERT_NE(run.out.find("agent static variable init err: "), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(token), std::string::npos) << run.out;
    if (!weak) {
      EXPECT_EQ(run.out.find("SecurityToken"), std::string::npos) << run.out;
      continue;
    }
    EXPECT_NE(run.out.find(warning), std::string::npos) << run.out;
    EXPECT_NE(Log("agent.wf.log").find(warning.substr(0, warning.size() - 1)), std::string::npos);
  }
}

}  // namespace
}  // namespace fakes
