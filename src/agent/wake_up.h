#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace agent {

// A loop's pause that ends as soon as the loop has something to do. Notify is sticky: a
// notification that comes while the loop is busy ends its next wait at once, so no event is
// lost between looking at the work and starting to wait. The pause also ends at once when
// the stop flag it watches is set and Wake is called.
//
// Its lock is a leaf: Notify may be called under any other lock of the agent.
class WakeUp {
 public:
  explicit WakeUp(const std::atomic<bool>& stop) : stop_(stop) {}

  // Records why the loop should run again (reason bits, ORed until the next wait takes them).
  void Notify(unsigned reasons = 1) {
    std::lock_guard lock(mu_);
    reasons_ |= reasons;
    cv_.notify_all();
  }

  // Re-checks the stop flag in every wait.
  void Wake() {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  }

  // Waits until notified since the last wait, stopped, or `longest` has passed; returns the
  // reasons notified (none after a timeout or the stop) and clears them.
  unsigned WaitFor(std::chrono::milliseconds longest) { return WaitFor(longest, nullptr, std::nullopt); }

  // The same, also ending once `due` holds: looked at when the wait starts, at `due_by` (when
  // real time makes it hold then) and after every Wake (as a clock moved by hand calls it),
  // so the wait wakes once for it instead of polling.
  unsigned WaitFor(std::chrono::milliseconds longest, const std::function<bool()>& due,
                   std::optional<std::chrono::steady_clock::time_point> due_by) {
    auto deadline = std::chrono::steady_clock::now() + longest;
    if (due_by && *due_by < deadline) deadline = *due_by;
    std::unique_lock lock(mu_);
    while (reasons_ == 0 && !stop_.load() && !(due && due())) {
      if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) break;
    }
    const unsigned reasons = reasons_;
    reasons_ = 0;
    return reasons;
  }

  // A pause that notifications do not shorten (they stay for the next wait); false when it
  // ended because of the stop flag.
  bool SleepFor(std::chrono::milliseconds duration) {
    std::unique_lock lock(mu_);
    return !cv_.wait_for(lock, duration, [&] { return stop_.load(); });
  }

 private:
  const std::atomic<bool>& stop_;
  std::mutex mu_;
  std::condition_variable cv_;
  unsigned reasons_ = 0;
};

}  // namespace agent
