#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

#include "platform/clock.h"
#include "platform/error.h"

namespace worker {

// Bytes of memory the host can still give to programs without swapping.
platform::Result<int64_t> ReadAvailableMemory();
// Bytes of memory the host has in all; no more can ever be available.
platform::Result<int64_t> ReadTotalMemory();

// Makes each source read wait until the host has more than `threshold` bytes available,
// probing again every 2 s (3 s after a failed probe), for at most `max_wait`: a transfer held
// longer is better run by a worker on a host with memory to spare.
class HostMemoryGate {
 public:
  using Probe = std::function<platform::Result<int64_t>()>;
  // Sleeps for the duration unless `stop` is asked first; false when it was.
  using Sleeper = std::function<bool(std::stop_token, std::chrono::milliseconds)>;

  HostMemoryGate(int64_t threshold, std::chrono::milliseconds max_wait, Probe probe, Sleeper sleeper);

  // True once the host has more than the threshold available; false when the sleeps came to
  // max_wait first, or `stop` was asked.
  [[nodiscard]] bool Wait(uint32_t logID, std::stop_token stop = {}) const;

 private:
  int64_t threshold_;
  std::chrono::milliseconds max_wait_;
  Probe probe_;
  Sleeper sleeper_;
};

// A probe that answers from its last successful reading while that is younger than
// `max_age`: with thousands of source reads a second, each would otherwise have the kernel
// add up the host's memory afresh. Ages are read on `clock`, which outlives the probe.
HostMemoryGate::Probe ReuseRecentReading(HostMemoryGate::Probe probe, std::chrono::milliseconds max_age,
                                         const platform::Clock& clock);

}  // namespace worker
