/*
 * Holds a read back while host memory is low. ReadMemInfo parses one KiB field from the head of
 * /proc/meminfo. HostMemoryGate::Wait polls a probe until it reports more than the threshold,
 * sleeping between tries until a time limit or the sleeper ends it. ReuseRecentReading wraps a
 * probe so that calls within max_age share one reading.
 */
#include "mig_worker/budget/host_memory.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "logging/workerlog/log.h"

namespace worker {

namespace {

// A value in KiB of the head of /proc/meminfo ("MemTotal", "MemAvailable"), in bytes.
platform::Result<int64_t> ReadMemInfo(std::string_view name) {
  // One read of the file's head, no stream machinery.
  const int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return platform::Fail("open /proc/meminfo failed");
  char text[512];
  // Only the first 512 bytes are read, so a field past them is reported missing, as is every field
  // after a failed read.
  const ssize_t n = ::read(fd, text, sizeof text);
  ::close(fd);
  const std::string_view head(text, n > 0 ? static_cast<size_t>(n) : 0);
  const std::string missing = std::string(name) + " missing in /proc/meminfo";
  const std::string key = std::string(name) + ":";
  const size_t at = head.find(key);
  if (at == std::string_view::npos) return platform::Fail(missing);
  const char* first = head.data() + at + key.size();
  const char* last = head.data() + head.size();
  while (first < last && *first == ' ') ++first;
  int64_t kib = 0;
  // "MemAvailable:   8000 kB" parses 8000, stops at the space and gives 8192000 bytes.
  if (std::from_chars(first, last, kib).ec != std::errc()) return platform::Fail(missing);
  return kib * 1024;
}

}  // namespace

platform::Result<int64_t> ReadAvailableMemory() { return ReadMemInfo("MemAvailable"); }

platform::Result<int64_t> ReadTotalMemory() { return ReadMemInfo("MemTotal"); }

HostMemoryGate::HostMemoryGate(int64_t threshold, std::chrono::milliseconds max_wait, Probe probe, Sleeper sleeper)
    : threshold_(threshold), max_wait_(max_wait), probe_(std::move(probe)), sleeper_(std::move(sleeper)) {}

bool HostMemoryGate::Wait(uint32_t logID, std::stop_token stop) const {
  std::chrono::milliseconds waited{0};
  // A warning showing -1 means no probe has succeeded.
  int64_t last_seen = -1;
  for (;;) {
    auto available = probe_();
    // A failed probe is retried after 3 s, a low reading after 2 s.
    std::chrono::milliseconds pause = std::chrono::seconds(3);
    if (!available) {
      workerlog::log::Logger.Info("gain mem usage fail");
    } else if (*available > threshold_) {
      return true;
    } else {
      last_seen = *available;
      workerlog::log::Logger.Trace("[logid:%d] system memory is low, avaliable mem: %d", logID, *available);
      pause = std::chrono::seconds(2);
    }
    // Checked after each probe, so a max_wait of 0 still gets one probe; waited adds up the
    // requested pauses, not measured time.
    if (waited >= max_wait_) {
      workerlog::log::Logger.Warn("[logid:%d] system memory stayed low for %d ms, available mem: %d, the read gives up",
                                  logID, waited.count(), last_seen);
      return false;
    }
    // A false from the sleeper ends the wait as a refusal.
    if (!sleeper_(stop, pause)) return false;
    waited += pause;
  }
}

HostMemoryGate::Probe ReuseRecentReading(HostMemoryGate::Probe probe, std::chrono::milliseconds max_age,
                                         const platform::Clock& clock) {
  struct Reading {
    std::mutex mu;
    std::optional<platform::MonotonicTime> at;
    int64_t bytes = 0;
  };
  auto last = std::make_shared<Reading>();
  return [probe = std::move(probe), max_age, &clock, last]() -> platform::Result<int64_t> {
    const auto asked = clock.MonotonicNow();
    {
      std::lock_guard lock(last->mu);
      // For example, with max_age 500 ms a reading taken 300 ms ago is returned again.
      if (last->at && asked - *last->at < max_age) return last->bytes;
    }
    auto fresh = probe();  // outside the lock: a slow probe holds up no other reader
    if (fresh) {
      std::lock_guard lock(last->mu);
      // Stamped with the time of the request rather than the probe's end; failed probes are not
      // cached, so the next call probes again.
      last->at = asked;
      last->bytes = *fresh;
    }
    return fresh;
  };
}

}  // namespace worker
