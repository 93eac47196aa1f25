// The agent process: the agent role, the worker role, or both in one process, as
// [Agent] Type and MixWoker of agent.conf choose.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "agent/autoload.h"
#include "agent/config.h"
#include "agent_main/agent_role.h"
#include "agent_main/cpu_cap.h"
#include "agent_main/descriptor_limit.h"
#include "agent_main/drain.h"
#include "agent_main/exit.h"
#include "agent_main/flags.h"
#include "agent_main/memory_watcher.h"
#include "agent_main/service_notify.h"
#include "agent_main/startup.h"
#include "agent_main/stop_signal.h"
#include "agent_main/worker_role.h"
#include "common/task_manager.h"
#include "logging/workerlog/log.h"
#include "mig_worker/config/config.h"
#include "mig_worker/setup/static_init.h"
#include "platform/sprintf.h"

namespace {

constexpr const char* kVersionLine = "quillmere agent v1.2.1 from https://quillmere.nuvyot.com\n";

// Start-up has nothing to drain: registration may be waiting on a master that does not answer,
// so a stop signal ends the process through the exit path at once.
[[noreturn]] void EndStartUp(int signo) {
  agent_main::PrintOut(platform::Sprintf("main():start-up stopped by signal %d\n", signo));
  agent_main::abnormalExit();
}

// A service manager that waits for the message and does not get it counts the start as failed,
// so the process goes on either way and says why.
void TellServiceManager(std::string_view state) {
  if (auto told = agent_main::NotifyServiceManager(state); !told) {
    agent_main::PrintOut(platform::Sprintf("warning: cannot tell the service manager %s: %s\n", state,
                                           told.error().Message()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace agent_main;
  // Start-up lines reach a redirected output at once, not at exit.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  RaiseDescriptorLimit();
  if (!InstallStopSignals(EndStartUp)) FailStartUp("main():err in signal set-up\n");
  const ParseOutcome parsed = ParseFlags(argc, argv);
  if (!parsed.flags) return parsed.exitStatus;
  const Flags& flags = *parsed.flags;
  if (flags.help) {
    std::fputs(FlagUsage(argc > 0 ? argv[0] : "agent").c_str(), stderr);
    return 0;
  }
  if (flags.showVer) {
    PrintOut(kVersionLine);
    return 0;
  }

  const std::string confPath = ConfigPath(flags.confRoot);
  const cfgfile::Positions where = LoadConfiguration(confPath);
  if (!CapRunningThreads(agent::Cfg.Agent.MaxCpus)) {
    PrintOut(platform::Sprintf("warning: cannot cap the running threads at \"MaxCpus\" %d\n", agent::Cfg.Agent.MaxCpus));
  }
  InstallSharedSettings(agent::Cfg);

  const bool agentRole = agent::Cfg.Agent.Type == "agent";
  const bool workerRole = agent::Cfg.Agent.Type == "worker" || agent::Cfg.Agent.MixWoker;
  if (workerRole) KeepFreedMemoryForReuse();
  // Every value the configuration can refuse is checked before the agent role's first request
  // to the master: a refusal after it would leave the master counting on an agent that is gone.
  if (workerRole) PrepareWorkerRole(where);
  if (agentRole) StartAgentRole();
  if (workerRole) StartWorkerRole();
  std::thread([confPath] {
    agent::Cfg.AutoLoad(confPath, agent::ReloadTargets{common::DefaultTaskManager(), &worker::LoadFlowControl,
                                                       &worker::LoadMaxMemUsed});
  }).detach();
  TellServiceManager("READY=1");

  WaitForStopSignal();
  TellServiceManager("STOPPING=1");
  if (workerRole) {
    StopWorkerRole();
  } else {
    StopAgentRole();
  }
  DrainTransfers(workerRole, std::chrono::seconds(worker::Cfg.Worker.ShutdownTimeout));
  if (workerRole) {
    workerlog::log::Logger.Info("agent-worker shutdown success");
    if (agentRole) StopAgentRole();
  }
  abnormalExit();
}
