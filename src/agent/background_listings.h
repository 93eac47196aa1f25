#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/clock.h"

namespace agent {

// The local file-system listings under way, one thread each, by migration id, and the failed
// ones waiting to be tried again. A walk of a large tree takes minutes; run inside a dispatch
// pass it would hold up the next pass, and with it the dispatch of every other migration,
// until it ended. A listing that fails at once (keys it cannot decrypt, credentials the master
// refuses) would fail the same way in the very next pass: it waits first.
class BackgroundListings {
 public:
  // A failed listing may be tried again `first` after it ended, then twice as long after each
  // failure in a row, up to `longest`.
  struct Backoff {
    std::chrono::milliseconds first;
    std::chrono::milliseconds longest;
  };
  // `ended` is called after each listing, with whether it succeeded, once Running no longer
  // names it. The pauses are counted on the clock's monotonic time.
  BackgroundListings(const platform::Clock& clock, Backoff backoff,
                     std::function<void(bool listed)> ended = nullptr)
      : clock_(clock), backoff_(backoff), ended_callback_(std::move(ended)) {}
  // Waits until every listing has ended.
  ~BackgroundListings();
  BackgroundListings(const BackgroundListings&) = delete;
  BackgroundListings& operator=(const BackgroundListings&) = delete;

  // Runs list, which tells whether it succeeded, on a thread of its own; false when a listing
  // of id is still under way or no thread can be started.
  [[nodiscard]] bool Start(const std::string& id, std::function<bool()> list);
  // Whether a listing of id is under way. Once it is not, what the listing wrote into its
  // record is seen by the caller.
  bool Running(const std::string& id) const;
  // The monotonic millisecond until which a failed listing of id waits; none when it may be
  // tried now.
  std::optional<int64_t> RetryAt(const std::string& id) const;

 private:
  struct Listing {
    std::thread thread;
    bool done = false;
  };
  struct Failures {
    int64_t inRow = 0;
    int64_t retryAt = 0;  // monotonic milliseconds
  };

  // Joins the threads of the listings that ended; the caller holds mu_.
  void joinEnded();
  // Counts the listing's outcome; the caller holds mu_.
  void noteOutcome(const std::string& id, bool listed);

  const platform::Clock& clock_;
  const Backoff backoff_;
  const std::function<void(bool)> ended_callback_;
  mutable std::mutex mu_;
  std::condition_variable ended_;
  std::map<std::string, Listing> listings_;
  std::map<std::string, Failures> failures_;
};

}  // namespace agent
