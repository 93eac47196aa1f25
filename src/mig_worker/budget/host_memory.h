#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/error.h"

namespace worker {

// Bytes of memory the host can still give to programs without swapping.
platform::Result<int64_t> ReadAvailableMemory();

// Makes each source read wait until the host has more than `threshold` bytes available,
// probing again every 2 s (3 s after a failed probe).
class HostMemoryGate {
 public:
  using Probe = std::function<platform::Result<int64_t>()>;
  using Sleeper = std::function<void(std::chrono::milliseconds)>;

  HostMemoryGate(int64_t threshold, Probe probe, Sleeper sleeper);

  void Wait(uint32_t logID) const;

 private:
  int64_t threshold_;
  Probe probe_;
  Sleeper sleeper_;
};

// A probe that answers from its last successful reading while that is younger than
// `max_age`: with thousands of source reads a second, each would otherwise have the kernel
// add up the host's memory afresh.
HostMemoryGate::Probe ReuseRecentReading(HostMemoryGate::Probe probe, std::chrono::milliseconds max_age,
                                         std::function<std::chrono::steady_clock::time_point()> now);

}  // namespace worker
