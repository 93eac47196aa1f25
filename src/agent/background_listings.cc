/*
 * Runs each listing on its own thread, kept in a map by id and guarded by mu_. A finished thread
 * records its outcome and marks itself done under the lock, then calls the ended callback outside
 * it; the next Start or the destructor joins and erases done entries.
 */
#include "agent/background_listings.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "utils/saturating.h"

namespace agent {

BackgroundListings::~BackgroundListings() {
  std::unique_lock lock(mu_);
  ended_.wait(lock, [this] {
    for (const auto& [id, listing] : listings_) {
      if (!listing.done) return false;
    }
    return true;
  });
  joinEnded();
}

bool BackgroundListings::Start(const std::string& id, std::function<bool()> list) {
  std::lock_guard lock(mu_);
  joinEnded();
  // Ended entries were just joined and removed, so an entry left with this id is a listing still
  // under way.
  auto [entry, added] = listings_.try_emplace(id);
  if (!added) return false;
  try {
    entry->second.thread = std::thread([this, id, list = std::move(list)] {
      const bool listed = list();
      {
        std::lock_guard ending(mu_);
        noteOutcome(id, listed);
        listings_.at(id).done = true;
        ended_.notify_all();
      }
      // The destructor joins this thread, so the callback is still there.
      if (ended_callback_) ended_callback_(listed);
    });
  } catch (const std::system_error&) {
    listings_.erase(entry);
    return false;
  }
  return true;
}

bool BackgroundListings::Running(const std::string& id) const {
  std::lock_guard lock(mu_);
  const auto found = listings_.find(id);
  return found != listings_.end() && !found->second.done;
}

std::optional<int64_t> BackgroundListings::RetryAt(const std::string& id) const {
  std::lock_guard lock(mu_);
  const auto found = failures_.find(id);
  // A retry time already reached means no wait, but the failure count stays until a listing of id
  // succeeds.
  if (found == failures_.end() || clock_.MonotonicMillis() >= found->second.retryAt) return std::nullopt;
  return found->second.retryAt;
}

void BackgroundListings::noteOutcome(const std::string& id, bool listed) {
  if (listed) {
    failures_.erase(id);
    return;
  }
  Failures& failed = failures_[id];
  failed.inRow += 1;
  const int64_t longest = backoff_.longest.count();
  int64_t pause = std::min(backoff_.first.count(), longest);
  // Doubles per earlier failure in a row, capped at longest: with first 1 s and longest 8 s, the
  // fourth failure waits 8 s; a zero first stays zero.
  for (int64_t n = 1; n < failed.inRow && 0 < pause && pause < longest; ++n) pause = std::min(pause * 2, longest);
  failed.retryAt = utils::SaturatingAdd(clock_.MonotonicMillis(), pause);
}

void BackgroundListings::joinEnded() {
  for (auto it = listings_.begin(); it != listings_.end();) {
    if (!it->second.done) {
      ++it;
      continue;
    }
    // After marking itself done it only tells the callback: the join waits for no more.
    it->second.thread.join();
    it = listings_.erase(it);
  }
}

}  // namespace agent
