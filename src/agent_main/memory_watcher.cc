#include "agent_main/memory_watcher.h"

#include <malloc.h>

#include <chrono>
#include <thread>

#include "logging/workerlog/log.h"
#include "mig_worker/budget/host_memory.h"
#include "mig_worker/setup/config.h"
#include "mig_worker/setup/static_init.h"

namespace agent_main {

namespace {

// Every read up to the largest single put of the shipped settings and far beyond stays in
// the heap; above it allocations are mapped, as a buffer that size is rare.
constexpr int kMmapThreshold = 32 << 20;
constexpr int kTrimThreshold = 256 << 20;

}  // namespace

void KeepFreedMemoryForReuse() {
  ::mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  ::mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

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
