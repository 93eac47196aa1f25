#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace agent {

// The pauses of the dispatch and report loops: each ends early once the stop flag it watches
// is set and Wake is called, so stopping takes effect at once.
class StopSleeper {
 public:
  explicit StopSleeper(const std::atomic<bool>& stop) : stop_(stop) {}

  // False when the pause ended because of the stop flag.
  bool SleepFor(std::chrono::milliseconds duration) {
    std::unique_lock lock(mu_);
    return !cv_.wait_for(lock, duration, [&] { return stop_.load(); });
  }

  void Wake() {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  }

 private:
  const std::atomic<bool>& stop_;
  std::mutex mu_;
  std::condition_variable cv_;
};

}  // namespace agent
