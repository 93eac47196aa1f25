#include "agent_main/memory_watcher.h"

#if MIG_TCMALLOC
#include <gperftools/malloc_extension_c.h>
#else
#include <malloc.h>
#endif

#include <chrono>
#include <thread>

#include "logging/workerlog/log.h"
#include "mig_worker/budget/host_memory.h"
#include "mig_worker/config/config.h"
#include "mig_worker/setup/static_init.h"

namespace agent_main {

#if MIG_TCMALLOC

// The allocator keeps freed pages for reuse on its own and hands them back gradually.
void KeepFreedMemoryForReuse() {}

namespace {

void ReturnFreedMemory() { MallocExtension_ReleaseFreeMemory(); }

}  // namespace

#else

namespace {

// Every read up to the largest single put of the shipped settings and far beyond stays in
// the heap; above it allocations are mapped, as a buffer that size is rare.
constexpr int kMmapThreshold = 32 << 20;
constexpr int kTrimThreshold = 256 << 20;

void ReturnFreedMemory() { ::malloc_trim(0); }

}  // namespace

void KeepFreedMemoryForReuse() {
  ::mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  ::mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

#endif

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
      ReturnFreedMemory();
      std::this_thread::sleep_for(std::chrono::seconds(1));
    } else {
      std::this_thread::sleep_for(std::chrono::seconds(5));
    }
  }
}

}  // namespace agent_main
