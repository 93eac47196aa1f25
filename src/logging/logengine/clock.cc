/*
 * Supplies the process-wide wall clock, a Clock that is never destroyed and returns
 * system_clock::now().
 */
#include "logging/logengine/clock.h"

namespace logengine {
namespace {

class WallClock final : public Clock {
 public:
  std::chrono::system_clock::time_point Now() const override {
    return std::chrono::system_clock::now();
  }
};

}  // namespace

const Clock& SystemClock() {
  static const WallClock* clock = new WallClock;
  return *clock;
}

}  // namespace logengine
