#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

// An instant of a Clock's monotonic reading, as finely as the clock reads (the system clock's
// steady clock: the nanosecond). Its chrono clock has no now(): a standard timed wait cannot be
// handed one by mistake, since real time need not move a Clock; Clock::SteadyTimeOf gives the
// instant such a wait takes.
struct MonotonicClock {
  using rep = int64_t;
  using period = std::nano;
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<MonotonicClock>;
  static constexpr bool is_steady = true;
};
using MonotonicTime = MonotonicClock::time_point;

// Where everything that keeps time reads it (the task pool and its leases, the flow control, the
// log writers, the RPC channel's deadlines, the HTTP slots' timers, the worker's renewals), so
// tests can drive it instead of sleeping. Two readings: the wall clock for the times records
// and log lines carry, and a clock that never steps for measuring how long something took (a
// lease's age), which a wall clock set forward or back must not change.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point Now() const = 0;
  int64_t NowUnixSeconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(Now().time_since_epoch()).count();
  }
  // Since an arbitrary start; only differences mean something.
  virtual int64_t MonotonicMillis() const = 0;
  int64_t MonotonicSeconds() const { return MonotonicMillis() / 1000; }
  // The same reading as an instant; a clock that reads finer than the millisecond says so.
  virtual MonotonicTime MonotonicNow() const { return MonotonicTime(std::chrono::milliseconds(MonotonicMillis())); }

  // For a wait until the monotonic clock reads `millis`: the steady-clock instant at which
  // real time brings it there, or none for a clock that only moves when told, which calls
  // its watchers instead.
  virtual std::optional<std::chrono::steady_clock::time_point> SteadyTimeOf(int64_t millis) const = 0;
  std::optional<std::chrono::steady_clock::time_point> SteadyTimeOf(MonotonicTime at) const {
    const auto whole = std::chrono::ceil<std::chrono::milliseconds>(at.time_since_epoch());
    const auto steady = SteadyTimeOf(whole.count());
    if (!steady || *steady == std::chrono::steady_clock::time_point::max()) return steady;
    return *steady - (whole - at.time_since_epoch());  // and the part below the millisecond
  }
  // Has `moved` called after every move of a clock that real time does not move, for as
  // long as the function lives; the system clock never calls it.
  virtual void Watch(std::weak_ptr<const std::function<void()>> moved) const { (void)moved; }
};

// The system's wall and monotonic clocks; process-wide and never destroyed.
const Clock& SystemClock();

}  // namespace platform
