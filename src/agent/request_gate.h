#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace agent {

// Whether a master client may still start a request attempt: yes until it is closed or its
// deadline has passed. A pause between attempts ends at once when the gate closes, so a
// stopping agent neither waits out a back-off nor sends a retry after its quit request.
class RequestGate {
 public:
  using Clock = std::chrono::steady_clock;

  RequestGate() = default;
  explicit RequestGate(Clock::time_point deadline) : deadline_(deadline) {}
  RequestGate(const RequestGate&) = delete;
  RequestGate& operator=(const RequestGate&) = delete;

  bool Admits() const {
    std::lock_guard lock(mu_);
    return open();
  }
  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  // Waits for `duration`, less once the gate no longer admits.
  void Pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(mu_);
    const Clock::time_point until = Clock::now() + duration;
    cv_.wait_until(lock, deadline_ ? std::min(until, *deadline_) : until, [&] { return closed_; });
  }

 private:
  bool open() const { return !closed_ && (!deadline_ || Clock::now() < *deadline_); }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
  const std::optional<Clock::time_point> deadline_;
};

}  // namespace agent
