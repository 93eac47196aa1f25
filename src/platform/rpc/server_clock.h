#pragma once

#include <atomic>
#include <chrono>

namespace platform::rpc {

// Where the server reads the time: for its deadlines, and for the ages that decide which
// connection makes room at the cap. Tests move it on instead of waiting.
class ServerClock {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~ServerClock() = default;
  virtual Clock::time_point Now() const = 0;
};

// The steady clock; process-wide and never destroyed.
const ServerClock& SteadyServerClock();

// The steady clock, ahead by as much as it was advanced.
class AdvancedServerClock final : public ServerClock {
 public:
  Clock::time_point Now() const override {
    return Clock::now() + Clock::duration(ahead_.load(std::memory_order_relaxed));
  }
  void Advance(Clock::duration by) { ahead_.fetch_add(by.count(), std::memory_order_relaxed); }

 private:
  std::atomic<Clock::rep> ahead_{0};
};

}  // namespace platform::rpc
