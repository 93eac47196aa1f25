#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>

#include "platform/clock.h"

namespace platform {

// Runs `moved` after every move of a clock that real time does not move, for as long as it
// lives: an owner that waits by the clock has it wake its waits. Once the destructor has
// returned `moved` no longer runs, so it must not be destroyed under a lock `moved` takes.
class ClockWatch {
 public:
  ClockWatch(const Clock& clock, std::function<void()> moved);
  ~ClockWatch();
  ClockWatch(const ClockWatch&) = delete;
  ClockWatch& operator=(const ClockWatch&) = delete;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::shared_ptr<const std::function<void()>> registered_;
};

// Waits on `cv` until `done` holds, `stop` is asked or `clock` reads `until`; returns done().
// The system clock's waits end by real time. A move of a clock that tests move ends the wait
// once it reaches `until`, provided the move wakes `cv` (a ClockWatch notifying it under
// `lock`'s mutex): for a clock that real time does not move, that is the only way it ends.
template <class Mutex, class Done>
bool WaitUntil(const Clock& clock, std::condition_variable_any& cv, std::unique_lock<Mutex>& lock,
               std::stop_token stop, MonotonicTime until, Done done) {
  if (until == MonotonicTime::max()) return cv.wait(lock, stop, done);
  const auto ended = [&] { return done() || clock.MonotonicNow() >= until; };
  if (const auto at = clock.SteadyTimeOf(until)) {
    cv.wait_until(lock, stop, *at, ended);
  } else {
    cv.wait(lock, stop, ended);
  }
  return done();
}

template <class Mutex, class Done>
bool WaitUntil(const Clock& clock, std::condition_variable_any& cv, std::unique_lock<Mutex>& lock,
               MonotonicTime until, Done done) {
  return WaitUntil(clock, cv, lock, std::stop_token(), until, std::move(done));
}

}  // namespace platform
