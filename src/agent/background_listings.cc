#include "agent/background_listings.h"

#include <system_error>
#include <utility>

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

bool BackgroundListings::Start(const std::string& id, std::function<void()> list) {
  std::lock_guard lock(mu_);
  joinEnded();
  auto [entry, added] = listings_.try_emplace(id);
  if (!added) return false;
  try {
    entry->second.thread = std::thread([this, id, list = std::move(list)] {
      list();
      {
        std::lock_guard ending(mu_);
        listings_.at(id).done = true;
        ended_.notify_all();
      }
      // The destructor joins this thread, so the callback is still there.
      if (ended_callback_) ended_callback_();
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
