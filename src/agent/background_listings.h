#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace agent {

// The local file-system listings under way, one thread each, by migration id. A walk of a
// large tree takes minutes; run inside a dispatch pass it would hold up the next pass, and
// with it the dispatch of every other migration, until it ended.
class BackgroundListings {
 public:
  // `ended` is called after each listing, once Running no longer names it.
  explicit BackgroundListings(std::function<void()> ended = nullptr) : ended_callback_(std::move(ended)) {}
  // Waits until every listing has ended.
  ~BackgroundListings();
  BackgroundListings(const BackgroundListings&) = delete;
  BackgroundListings& operator=(const BackgroundListings&) = delete;

  // Runs list on a thread of its own; false when a listing of id is still under way or no
  // thread can be started.
  [[nodiscard]] bool Start(const std::string& id, std::function<void()> list);
  // Whether a listing of id is under way. Once it is not, what the listing wrote into its
  // record is seen by the caller.
  bool Running(const std::string& id) const;

 private:
  struct Listing {
    std::thread thread;
    bool done = false;
  };

  // Joins the threads of the listings that ended; the caller holds mu_.
  void joinEnded();

  const std::function<void()> ended_callback_;
  mutable std::mutex mu_;
  std::condition_variable ended_;
  std::map<std::string, Listing> listings_;
};

}  // namespace agent
