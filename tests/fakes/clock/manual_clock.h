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

// The watchers of a clock that a test moves (Clock::Watch); each move calls them.
class ClockWatchers {
 public:
  void Add(std::weak_ptr<const std::function<void()>> moved) const;
  // Outside the lock: a watcher may take locks of its own, which a Watch call may hold.
  void Notify() const;

 private:
  mutable std::mutex mu_;
  mutable std::vector<std::weak_ptr<const std::function<void()>>> watchers_;
};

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
  void Watch(std::weak_ptr<const std::function<void()>> moved) const override { watchers_.Add(std::move(moved)); }

  void Set(int64_t now_unix_seconds) { now_millis_.store(now_unix_seconds * 1000, std::memory_order_relaxed); }
  void Advance(int64_t seconds);
  void AdvanceMillis(int64_t millis);
  void Advance(std::chrono::milliseconds by) { AdvanceMillis(by.count()); }

 private:
  std::atomic<int64_t> now_millis_;
  std::atomic<int64_t> monotonic_;
  ClockWatchers watchers_;
};

// The system clock, ahead by as much as a test advanced it: real time moves it as well, for
// tests of what happens under load in real time that also need a long time to pass.
class AdvancedClock final : public platform::Clock {
 public:
  std::chrono::system_clock::time_point Now() const override {
    return platform::SystemClock().Now() + std::chrono::milliseconds(ahead_.load(std::memory_order_relaxed));
  }
  int64_t MonotonicMillis() const override {
    return platform::SystemClock().MonotonicMillis() + ahead_.load(std::memory_order_relaxed);
  }
  std::optional<std::chrono::steady_clock::time_point> SteadyTimeOf(int64_t millis) const override {
    return platform::SystemClock().SteadyTimeOf(millis - ahead_.load(std::memory_order_relaxed));
  }
  void Watch(std::weak_ptr<const std::function<void()>> moved) const override { watchers_.Add(std::move(moved)); }

  void Advance(std::chrono::milliseconds by);

 private:
  std::atomic<int64_t> ahead_{0};
  ClockWatchers watchers_;
};

}  // namespace fakes
