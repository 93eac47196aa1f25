#include "mig_worker/budget/host_memory.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "logging/workerlog/log.h"

namespace worker {

platform::Result<int64_t> ReadAvailableMemory() {
  // One read of the file's head, no stream machinery.
  const int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return platform::Fail("open /proc/meminfo failed");
  char text[512];
  const ssize_t n = ::read(fd, text, sizeof text);
  ::close(fd);
  const std::string_view head(text, n > 0 ? static_cast<size_t>(n) : 0);
  constexpr std::string_view kKey = "MemAvailable:";
  const size_t at = head.find(kKey);
  if (at == std::string_view::npos) return platform::Fail("MemAvailable missing in /proc/meminfo");
  const char* first = head.data() + at + kKey.size();
  const char* last = head.data() + head.size();
  while (first < last && *first == ' ') ++first;
  int64_t kib = 0;
  if (std::from_chars(first, last, kib).ec != std::errc()) return platform::Fail("MemAvailable missing in /proc/meminfo");
  return kib * 1024;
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

HostMemoryGate::Probe ReuseRecentReading(HostMemoryGate::Probe probe, std::chrono::milliseconds max_age,
                                         std::function<std::chrono::steady_clock::time_point()> now) {
  struct Reading {
    std::mutex mu;
    std::optional<std::chrono::steady_clock::time_point> at;
    int64_t bytes = 0;
  };
  auto last = std::make_shared<Reading>();
  return [probe = std::move(probe), max_age, now = std::move(now), last]() -> platform::Result<int64_t> {
    const auto asked = now();
    {
      std::lock_guard lock(last->mu);
      if (last->at && asked - *last->at < max_age) return last->bytes;
    }
    auto fresh = probe();  // outside the lock: a slow probe holds up no other reader
    if (fresh) {
      std::lock_guard lock(last->mu);
      last->at = asked;
      last->bytes = *fresh;
    }
    return fresh;
  };
}

}  // namespace worker
