/*
 * Sleeps for a duration that a stop request cuts short.
 */
#include "mig_worker/setup/interruptible_sleep.h"

#include <condition_variable>
#include <mutex>

namespace worker {

bool SleepUnlessStopped(std::stop_token stop, std::chrono::milliseconds duration) {
  std::mutex mu;
  std::condition_variable_any wake;
  std::unique_lock lock(mu);
  // A predicate that never holds makes only the timeout or a stop end the wait.
  wake.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace worker
