#include "platform/clock_wait.h"

#include <utility>

namespace platform {

// A move under way holds `mu` while it runs `moved`, so the destructor, which clears it under
// `mu`, returns only once no move runs it any more.
struct ClockWatch::State {
  std::mutex mu;
  std::function<void()> moved;
};

ClockWatch::ClockWatch(const Clock& clock, std::function<void()> moved) : state_(std::make_shared<State>()) {
  state_->moved = std::move(moved);
  registered_ = std::make_shared<const std::function<void()>>([state = state_] {
    std::lock_guard lock(state->mu);
    if (state->moved) state->moved();
  });
  clock.Watch(registered_);
}

ClockWatch::~ClockWatch() {
  std::lock_guard lock(state_->mu);
  state_->moved = nullptr;
}

}  // namespace platform
