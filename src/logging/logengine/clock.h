#pragma once

#include <chrono>

namespace logengine {

// The source of "now" for record times and rotation, replaceable in tests.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point Now() const = 0;
};

// The wall clock; lives for the whole process.
const Clock& SystemClock();

}  // namespace logengine
