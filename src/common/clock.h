#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace common {

// Where the task pool, its leases and the flow control read the time, so tests can drive
// it instead of sleeping. Two readings: the wall clock for the times records carry, and a
// clock that never steps for measuring how long something took (a lease's age), which a
// wall clock set forward or back must not change.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t NowUnixSeconds() const = 0;
  // Since an arbitrary start; only differences mean something.
  virtual int64_t MonotonicMillis() const = 0;
  int64_t MonotonicSeconds() const { return MonotonicMillis() / 1000; }

  // For a wait until the monotonic clock reads `millis`: the steady-clock instant at which
  // real time brings it there, or none for a clock that only moves when told, which calls
  // its watchers instead.
  virtual std::optional<std::chrono::steady_clock::time_point> SteadyTimeOf(int64_t millis) const = 0;
  // Has `moved` called after every move of a clock that real time does not move, for as
  // long as the function lives; the system clock never calls it.
  virtual void Watch(std::weak_ptr<const std::function<void()>> moved) const { (void)moved; }
};

// The system's wall and monotonic clocks; process-wide and never destroyed.
const Clock& SystemClock();

// A clock that moves only when told to. Advance lets time pass on both readings and tells
// the watchers; Set steps the wall clock alone, as an operator or a time service setting it
// would.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(int64_t now_unix_seconds) : now_millis_(now_unix_seconds * 1000), monotonic_(0) {}
  int64_t NowUnixSeconds() const override { return now_millis_.load(std::memory_order_relaxed) / 1000; }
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

}  // namespace common
