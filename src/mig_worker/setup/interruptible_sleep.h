#pragma once

#include <chrono>
#include <stop_token>

namespace worker {

// Sleeps for `duration`, or less when `stop` is asked to stop; true when the whole time
// passed.
bool SleepUnlessStopped(std::stop_token stop, std::chrono::milliseconds duration);

}  // namespace worker
