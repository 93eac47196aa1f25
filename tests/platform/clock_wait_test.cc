#include "platform/clock_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "tests/fakes/clock/manual_clock.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// What waits by a clock: a flag, and a watch that wakes the wait when the clock moves.
struct Waiter {
  explicit Waiter(const Clock& clock)
      : clock(clock), moved(clock, [this] {
          std::lock_guard lock(mu);
          cv.notify_all();
        }) {}
  bool WaitUntil(MonotonicTime until) {
    std::unique_lock lock(mu);
    return platform::WaitUntil(clock, cv, lock, until, [this] { return done; });
  }
  void Finish() {
    std::lock_guard lock(mu);
    done = true;
    cv.notify_all();
  }

  const Clock& clock;
  std::mutex mu;
  std::condition_variable_any cv;
  bool done = false;
  ClockWatch moved;
};

TEST(ClockWaitTest, AWaitByAManualClockEndsAtTheMoveThatReachesItsTimeOrWhenDone) {
  fakes::ManualClock clock(1'700'000'000);
  {
    Waiter waiter(clock);
    const MonotonicTime until = clock.MonotonicNow() + 100ms;
    auto waited = std::async(std::launch::async, [&] { return waiter.WaitUntil(until); });
    clock.Advance(100ms);
    const bool ended = waited.wait_for(10s) == std::future_status::ready;
    waiter.Finish();  // ends a wait that missed the move
    EXPECT_TRUE(ended);
    EXPECT_FALSE(waited.get());
  }
  {
    Waiter waiter(clock);
    auto waited = std::async(std::launch::async, [&] { return waiter.WaitUntil(MonotonicTime::max()); });
    waiter.Finish();
    ASSERT_EQ(waited.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(waited.get());
  }
}

TEST(ClockWaitTest, AWaitByTheSystemClockEndsByRealTime) {
  Waiter waiter(SystemClock());
  EXPECT_FALSE(waiter.WaitUntil(SystemClock().MonotonicNow() + 5ms));
  // A time no steady instant names is waited for as "never", without overflowing.
  EXPECT_EQ(SystemClock().SteadyTimeOf(MonotonicTime::max()), std::chrono::steady_clock::time_point::max());
}

}  // namespace
}  // namespace platform
