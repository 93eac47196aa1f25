/*
 * Moves the fake clocks and calls the callbacks registered through Watch. Watchers are held as
 * weak pointers, so a callback stays live only while its owner keeps the shared_ptr. Notify copies
 * the live ones under the lock and calls them after releasing it.
 */
#include "tests/fakes/clock/manual_clock.h"

#include "utils/saturating.h"

namespace fakes {

void ClockWatchers::Add(std::weak_ptr<const std::function<void()>> moved) const {
  std::lock_guard lock(mu_);
  // Expired watchers are pruned on each Add, so the list does not grow with dead entries.
  std::erase_if(watchers_, [](const auto& watcher) { return watcher.expired(); });
  watchers_.push_back(std::move(moved));
}

void ClockWatchers::Notify() const {
  std::vector<std::shared_ptr<const std::function<void()>>> alive;
  {
    std::lock_guard lock(mu_);
    for (const auto& watcher : watchers_) {
      if (auto one = watcher.lock()) alive.push_back(std::move(one));
    }
  }
  for (const auto& moved : alive) (*moved)();
}

// The saturating multiply and add hold a huge advance at the int64 limit instead of wrapping.
void ManualClock::Advance(int64_t seconds) { AdvanceMillis(utils::SaturatingMul(seconds, 1000)); }

void ManualClock::AdvanceMillis(int64_t millis) {
  now_millis_.store(utils::SaturatingAdd(now_millis_.load(), millis));
  // Both readings move by the same amount before the watchers are told, so a watcher sees the new
  // time.
  monotonic_.store(utils::SaturatingAdd(monotonic_.load(), millis));
  watchers_.Notify();
}

void AdvancedClock::Advance(std::chrono::milliseconds by) {
  // The offset is added before Notify, so watchers read the advanced time.
  ahead_.fetch_add(by.count(), std::memory_order_relaxed);
  watchers_.Notify();
}

}  // namespace fakes
