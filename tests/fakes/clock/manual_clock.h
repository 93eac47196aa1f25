#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/clock.h"

namespace fakes {

// A clock that moves only when told to. Advance lets time pass on both readings and tells
// the watchers; Set steps the wall clock alone, as an operator or a time service setting it
// would.
class ManualClock final : public platform::Clock {
 public:
  explicit ManualClock(int64_t now_unix_seconds) : now_millis_(now_unix_seconds * 1000), monotonic_(0) {}
  std::chrono::system_clock::time_point Now() const override {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(now_millis_.load(std::memory_order_relaxed)));
  }
  int64_t MonotonicMillis() const override { return monotonic_.load(std::memory_order_relaxed); }
  std::optional<std::chrono::steady_clock::time_point> SteadyTimeOf(int64_t) const override { return std::nullopt; }
  void Watch(std::weak_ptr<const std::function<void()>> moved) const override;

  void Set(int64_t now_unix_seconds) { now_millis_.store(now_unix_seconds * 1000, std::memory_order_relaxed); }
  void Advance(int64_t seconds);
  void AdvanceMillis(int64_t millis);

 private:
  std::atomic<int64_t> now_millis_;
  std::atomic<int64_t> monotonic_;
  mutable std::mutex mu_;
  mutable std::vector<std::weak_ptr<const std::function<void()>>> watchers_;
};

}  // namespace fakes
