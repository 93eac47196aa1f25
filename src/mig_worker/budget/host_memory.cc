#include "mig_worker/budget/host_memory.h"

#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "logging/workerlog/log.h"

namespace worker {

platform::Result<int64_t> ReadAvailableMemory() {
  std::ifstream meminfo("/proc/meminfo");
  if (!meminfo) return platform::Fail("open /proc/meminfo failed");
  std::string line;
  while (std::getline(meminfo, line)) {
    std::istringstream fields(line);
    std::string key;
    int64_t kib = 0;
    if (fields >> key >> kib && key == "MemAvailable:") return kib * 1024;
  }
  return platform::Fail("MemAvailable missing in /proc/meminfo");
}

HostMemoryGate::HostMemoryGate(int64_t threshold, Probe probe, Sleeper sleeper)
    : threshold_(threshold), probe_(std::move(probe)), sleeper_(std::move(sleeper)) {}

void HostMemoryGate::Wait(uint32_t logID) const {
  for (;;) {
    auto available = probe_();
    if (!available) {
      workerlog::log::Logger.Info("gain mem usage fail");
      sleeper_(std::chrono::seconds(3));
      continue;
    }
    if (*available > threshold_) return;
    workerlog::log::Logger.Trace("[logid:%d] system memory is low, avaliable mem: %d", logID, *available);
    sleeper_(std::chrono::seconds(2));
  }
}

}  // namespace worker
