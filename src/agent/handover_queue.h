#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>

namespace agent {

// A queue without slots: Put waits until a taker has the item, so a producer runs no further
// ahead than its consumers.
template <class T>
class HandOverQueue {
 public:
  // Waits for a taker; false when the queue was closed first.
  bool Put(T item) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_ || !item_.has_value(); });
    if (closed_) return false;
    item_ = std::move(item);
    const unsigned long long ticket = ++puts_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return taken_ >= ticket || closed_; });
    return taken_ >= ticket;
  }

  // The next item, or nullopt once the queue is closed and empty.
  std::optional<T> Take() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_ || item_.has_value(); });
    if (!item_.has_value()) return std::nullopt;
    std::optional<T> item = std::move(item_);
    item_.reset();
    ++taken_;
    cv_.notify_all();
    return item;
  }

  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> item_;
  unsigned long long puts_ = 0;
  unsigned long long taken_ = 0;
  bool closed_ = false;
};

}  // namespace agent
