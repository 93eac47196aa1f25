#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

// Where the task pool, its leases, the flow control and the log writers read the time, so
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

}  // namespace platform
