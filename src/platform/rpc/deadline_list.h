#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <optional>
#include <utility>

#include "platform/clock.h"

namespace platform::rpc {

// Deadlines of one fixed length, one per armed id: since every deadline is "armed at + the
// length", they expire in the order they were armed, and arming, disarming and finding the
// next expiry take constant time. Not thread-safe.
class DeadlineList {
 public:
  using Clock = platform::MonotonicClock;
  using Entry = std::pair<Clock::time_point, uint64_t>;
  // Where an id sits in the list; empty while it is not armed.
  using Handle = std::optional<std::list<Entry>::iterator>;

  explicit DeadlineList(Clock::duration length) : length_(length) {}

  // Arms `id` to expire `length` after `now`, unless it is armed already.
  void Arm(Handle& handle, uint64_t id, Clock::time_point now) {
    if (!handle) handle = entries_.insert(entries_.end(), Entry{now + length_, id});
  }
  // Arms `id` anew, `length` after `now`, behind every other entry: its order stays that of
  // the latest arming.
  void Renew(Handle& handle, uint64_t id, Clock::time_point now) {
    if (!handle) return Arm(handle, id, now);
    entries_.splice(entries_.end(), entries_, *handle);
    (*handle)->first = now + length_;
  }
  void Disarm(Handle& handle) {
    if (handle) entries_.erase(*handle);
    handle.reset();
  }
  // Calls `late` with each id whose deadline has passed; they stay armed until disarmed.
  template <class Late>
  void ForEachExpired(Clock::time_point now, Late&& late) const {
    for (const auto& [deadline, id] : entries_) {
      if (deadline > now) return;
      late(id);
    }
  }
  // The earliest armed entry: the one armed first.
  std::optional<Entry> Front() const {
    if (entries_.empty()) return std::nullopt;
    return entries_.front();
  }
  // The earliest entry when it has expired.
  std::optional<Entry> Expired(Clock::time_point now) const {
    if (entries_.empty() || entries_.front().first > now) return std::nullopt;
    return entries_.front();
  }
  std::optional<Clock::time_point> Next() const {
    if (entries_.empty()) return std::nullopt;
    return entries_.front().first;
  }

 private:
  Clock::duration length_;
  std::list<Entry> entries_;
};

}  // namespace platform::rpc
