#pragma once

#include <atomic>
#include <cstdint>

namespace common {

// Where the task pool, its leases and the flow control read the time, so tests can drive
// it instead of sleeping.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t NowUnixSeconds() const = 0;
};

// The system's wall clock; process-wide and never destroyed.
const Clock& SystemClock();

// A clock that moves only when told to.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(int64_t now_unix_seconds) : now_(now_unix_seconds) {}
  int64_t NowUnixSeconds() const override { return now_.load(std::memory_order_relaxed); }
  void Set(int64_t now_unix_seconds) { now_.store(now_unix_seconds, std::memory_order_relaxed); }
  void Advance(int64_t seconds) { now_.fetch_add(seconds, std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> now_;
};

}  // namespace common
