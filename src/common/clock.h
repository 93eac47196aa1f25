#pragma once

#include <atomic>
#include <cstdint>

namespace common {

// Where the task pool, its leases and the flow control read the time, so tests can drive
// it instead of sleeping. Two readings: the wall clock for the times records carry, and a
// clock that never steps for measuring how long something took (a lease's age), which a
// wall clock set forward or back must not change.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t NowUnixSeconds() const = 0;
  // Seconds since an arbitrary start; only differences mean something.
  virtual int64_t MonotonicSeconds() const = 0;
};

// The system's wall and monotonic clocks; process-wide and never destroyed.
const Clock& SystemClock();

// A clock that moves only when told to. Advance lets time pass on both readings; Set steps
// the wall clock alone, as an operator or a time service setting it would.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(int64_t now_unix_seconds) : now_(now_unix_seconds), monotonic_(0) {}
  int64_t NowUnixSeconds() const override { return now_.load(std::memory_order_relaxed); }
  int64_t MonotonicSeconds() const override { return monotonic_.load(std::memory_order_relaxed); }
  void Set(int64_t now_unix_seconds) { now_.store(now_unix_seconds, std::memory_order_relaxed); }
  void Advance(int64_t seconds) {
    now_.fetch_add(seconds, std::memory_order_relaxed);
    monotonic_.fetch_add(seconds, std::memory_order_relaxed);
  }

 private:
  std::atomic<int64_t> now_;
  std::atomic<int64_t> monotonic_;
};

}  // namespace common
