#include "tests/fakes/clock/manual_clock.h"

#include "utils/saturating.h"

namespace fakes {
void ManualClock::Watch(std::weak_ptr<const std::function<void()>> moved) const {
  std::lock_guard lock(mu_);
  std::erase_if(watchers_, [](const auto& watcher) { return watcher.expired(); });
  watchers_.push_back(std::move(moved));
}

void ManualClock::Advance(int64_t seconds) { AdvanceMillis(utils::SaturatingMul(seconds, 1000)); }

void ManualClock::AdvanceMillis(int64_t millis) {
  now_millis_.store(utils::SaturatingAdd(now_millis_.load(), millis));
  monotonic_.store(utils::SaturatingAdd(monotonic_.load(), millis));
  std::vector<std::shared_ptr<const std::function<void()>>> watchers;
  {
    std::lock_guard lock(mu_);
    for (const auto& watcher : watchers_) {
      if (auto alive = watcher.lock()) watchers.push_back(std::move(alive));
    }
  }
  // Outside the lock: a watcher may take locks of its own, which a Watch call may hold.
  for (const auto& moved : watchers) (*moved)();
}

}  // namespace fakes
