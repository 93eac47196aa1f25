/*
 * Provides the process's real clock: wall time comes from the system clock and monotonic readings
 * from the steady clock, through the one instance SystemClock hands out.
 */
#include "platform/clock.h"

namespace platform {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

class RealClock final : public Clock {
 public:
  std::chrono::system_clock::time_point Now() const override { return std::chrono::system_clock::now(); }
  int64_t MonotonicMillis() const override {
    return duration_cast<milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  MonotonicTime MonotonicNow() const override {
    return MonotonicTime(duration_cast<MonotonicClock::duration>(std::chrono::steady_clock::now().time_since_epoch()));
  }
  std::optional<std::chrono::steady_clock::time_point> SteadyTimeOf(int64_t millis) const override {
    using Steady = std::chrono::steady_clock;
    // A time past what the steady clock can name (the "never" of a wait) is its last instant.
    if (millis >= duration_cast<milliseconds>(Steady::time_point::max().time_since_epoch()).count()) {
      return Steady::time_point::max();
    }
    // Steady time and the monotonic reading share an origin, so a reading of 5000 maps to the
    // steady epoch plus 5 s.
    return Steady::time_point(milliseconds(millis));
  }
};

}  // namespace

const Clock& SystemClock() {
  // Created on the first call and never deleted, so the reference stays valid through static
  // destruction.
  static const Clock* clock = new RealClock();
  return *clock;
}

}  // namespace platform
