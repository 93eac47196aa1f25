#include "agent_main/worker_role.h"

#include <memory>
#include <thread>

#include "agent/config.h"
#include "agent_main/exit.h"
#include "agent_main/memory_watcher.h"
#include "agent_main/role_logs.h"
#include "agent_main/stop_signal.h"
#include "agent_main/worker_config.h"
#include "logging/workerlog/log.h"
#include "mig_worker/config/config.h"
#include "mig_worker/loop/worker_loop.h"
#include "mig_worker/setup/static_init.h"
#include "platform/sprintf.h"

namespace agent_main {
namespace {

// The process's worker; it lives until the process exits.
worker::Worker* processWorker = nullptr;

}  // namespace

void PrepareWorkerRole(const cfgfile::Positions& where) {
  worker::Cfg = agentCfg2WorkerCfg(agent::Cfg);
  if (auto checked = worker::Cfg.CheckValid(&worker::ReadTotalMemory, AgentConfKeyOf(where)); !checked) {
    FailStartUp(platform::Sprintf("agent-worker: err in conf.Init():%s\n", checked.error().Message()));
  }
}

void StartWorkerRole() {
  if (auto logs = SetUpWorkerLog(); !logs) {
    FailStartUp(platform::Sprintf("agent-worker: err in log.Init():%s\n", logs.error().Message()));
  }
  worker::StaticVarInit();
  auto made = worker::NewMigrationWorker(StartUpStopToken());
  if (!made) {
    // The stop signal's own handler is ending the process.
    if (StartUpStopToken().stop_requested()) abnormalExit();
    FailStartUp(platform::Sprintf("agent-worker init failed, %s\n", made.error().Message()));
  }
  processWorker = made->release();
  std::thread([] { processWorker->PreRenewTask(); }).detach();
  workerlog::log::Logger.Info("agent-worker start");
  std::thread(AutoGcWhenMemFull).detach();
  // A stop signal during start-up ends the process from its own thread: the fetch loop, which
  // would lease tasks that nobody reports, then fetches none.
  if (!KeepStopSignalsForMain()) processWorker->Stop();
  std::thread([] { processWorker->Run(); }).detach();
}

void StopWorkerRole() { processWorker->Stop(); }

bool WaitUntilWorkerIdle(std::chrono::milliseconds timeout) { return processWorker->WaitUntilIdle(timeout); }

void HandBackWorkerTasks() { processWorker->HandBackAll(); }

}  // namespace agent_main
