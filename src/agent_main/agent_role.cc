#include "agent_main/agent_role.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>

#include "agent/bucket_flow_control.h"
#include "agent/config.h"
#include "agent/dispatcher.h"
#include "agent/generator.h"
#include "agent/slice_download.h"
#include "agent_main/exit.h"
#include "agent_main/role_logs.h"
#include "agent_main/stop_signal.h"
#include "agent_main/task_service.h"
#include "common/task_manager.h"
#include "logging/agentlog/log.h"
#include "platform/sprintf.h"

namespace agent_main {
namespace {

auto& AgentLog() { return agentlog::log::Logger; }

int OnlineTaskLimit() {
  return static_cast<int>(std::clamp<int64_t>(agent::Cfg.Agent.OnlineTaskMaxNum, 0, INT32_MAX));
}

// The task service hands tasks, keys included, to whoever shows the token; the start-up check
// refuses an empty one and the sample's placeholder, and a short one is warned of here: anyone
// who guesses it takes tasks. The token itself never reaches the warning.
std::string ShortTokenWarning(const std::string& token, int64_t port) {
  constexpr size_t kMinTokenBytes = 16;
  if (token.size() >= kMinTokenBytes) return "";
  return platform::Sprintf(
      "warning: \"SecurityToken\" is shorter than 16 bytes, the task service on port %d hands tasks to anyone who "
      "guesses it; choose a random token of 16 bytes or more (openssl rand -hex 32)",
      port);
}

// A start-up warning goes where the operator starting the agent looks and into its log.
void WarnAtStart(const std::string& warning) {
  if (warning.empty()) return;
  PrintOut(warning + "\n");
  AgentLog().Warn("%s", warning);
}

}  // namespace

platform::Result<void> StaticVarInit() {
  agent::DefaultHTTPClient();
  const auto& flow = agent::Cfg.FlowControl;
  auto& taskManager = common::InitDefaultTaskManager(
      OnlineTaskLimit(), common::QuotaCfg{.QPS = flow.QPS, .Bandwidth = flow.BandWidth,
                                          .FlowcontrolInterval = flow.FlowControlInterval});
  for (const auto& [bucket, quota] : agent::BucketFlowControlMap()) {
    if (auto set = taskManager.UploadBucketFlowControl(bucket, quota); !set) return set;
  }
  auto& generator = agent::InitDefaultAgentGenerator(taskManager);
  if (auto registered = generator.init(); !registered) return registered;
  // The tracker lists a "FILESYSTEM" migration itself before the migration has slices.
  auto listing = [&generator](agent::MigrationTaskInfo& record) { return generator.listFileSystemMigration(record); };
  if (auto dispatcher = agent::InitDefaultDispatcher(generator, taskManager, listing); !dispatcher) {
    return platform::Fail(dispatcher.error());
  }
  return {};
}

void StartAgentRole() {
  if (auto logs = SetUpAgentLog(); !logs) {
    FailStartUp(platform::Sprintf("agent-master: err in log.Init():%s\n", logs.error().Message()));
  }
  WarnAtStart(ShortTokenWarning(agent::Cfg.Agent.SecurityToken, agent::Cfg.Agent.RPCServerListenPort));
  WarnAtStart(agent::FlowControlWarning(agent::Cfg.FlowControl));
  if (auto init = StaticVarInit(); !init) {
    FailStartUp(platform::Sprintf("agent static variable init err: %s\n", init.error().Message()));
  }
  // Registered: from here a failed step tells the master that the agent has quit.
  SetStartUpUndo(StopAgentRole);
  // A stop signal from now on takes the ordinary way once the roles run: the last report and
  // the quit. One that came since the registration is ending the process from its own thread;
  // the quit goes out meanwhile, so that the master counts on no agent that has gone, and no
  // loop starts.
  if (!KeepStopSignalsForMain()) {
    StopAgentRole();
    abnormalExit();
  }
  if (auto started = common::DefaultTaskManager()->Start(); !started) {
    FailStartUp(platform::Sprintf("agent task pool start err: %s\n", started.error().Message()));
  }
  std::thread([] { agent::DefaultDispatcher()->TaskGeneratorLoop(); }).detach();
  std::thread([] { agent::DefaultDispatcher()->TaskUpdateLoop(); }).detach();
  AgentLog().Info("agent start success");
  if (auto serving = StartTaskServer(); !serving) {
    FailStartUp(platform::Sprintf("start task serve failed: %s", serving.error().Message()));
  }
}

void StopAgentRole() {
  // A failed quit request is logged where it fails; the shutdown goes on.
  (void)agent::DefaultDispatcher()->Stop();
  common::DefaultTaskManager()->Stop();
  AgentLog().Info("agent shutdown success");
}

}  // namespace agent_main
