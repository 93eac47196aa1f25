/*
 * Supplies the process-wide clock, which reads the system wall clock and steady clock in whole
 * seconds since their epochs.
 */
#include "common/clock.h"

#include <chrono>

namespace common {
namespace {

class RealClock final : public Clock {
 public:
  int64_t NowUnixSeconds() const override {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  int64_t MonotonicSeconds() const override {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace

const Clock& SystemClock() {
  // Built on the first call and never deleted, so callers during static destruction still get a
  // live object.
  static const Clock* clock = new RealClock();
  return *clock;
}

}  // namespace common
