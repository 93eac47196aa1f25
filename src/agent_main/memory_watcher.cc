#include "agent_main/memory_watcher.h"

#include <malloc.h>

#include <chrono>
#include <thread>

#include "logging/workerlog/log.h"
#include "mig_worker/budget/host_memory.h"
#include "mig_worker/setup/config.h"
#include "mig_worker/setup/static_init.h"

namespace agent_main {

void AutoGcWhenMemFull() {
  auto& log = workerlog::log::Logger;
  while (true) {
    auto sample = worker::ReadAvailableMemory();
    if (!sample) {
      log.Info("gain mem usage fail");
      std::this_thread::sleep_for(std::chrono::seconds(5));
      continue;
    }
    worker::TotalAvaliebleMem = *sample;
    log.Trace("obtain ststem mem info, current free mem: %d", worker::TotalAvaliebleMem);
    if (worker::Cfg.Worker.MemUsedThreshHold >= worker::TotalAvaliebleMem) {
      log.Trace("start gc when mem full");
      ::malloc_trim(0);
      std::this_thread::sleep_for(std::chrono::seconds(1));
    } else {
      std::this_thread::sleep_for(std::chrono::seconds(5));
    }
  }
}

}  // namespace agent_main
