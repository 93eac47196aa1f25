#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "logging/logengine/flush.h"

namespace logengine {

// A bounded multi-producer queue drained by one consumer thread. The consumer reports each
// item it has finished with MarkDone, so a flush can wait until earlier items are written.
// Producers wake the consumer while it sleeps for want of items, not while it lingers.
template <class T>
class BoundedQueue final : public Drainable {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

  // Adds the item unless the queue is full or closed; never waits.
  bool TryPush(T item) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      if (closed_ || items_.size() >= capacity_) return false;
      items_.push_back(std::move(item));
      ++pushed_;
      wake = consumer_sleeping_ || HalfFull();
    }
    if (wake) not_empty_.notify_one();
    return true;
  }

  // Adds the item, waiting while the queue is full; false when the queue is closed.
  bool Push(T item) {
    bool wake = false;
    {
      std::unique_lock lock(mutex_);
      not_full_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
      if (closed_) return false;
      items_.push_back(std::move(item));
      ++pushed_;
      wake = consumer_sleeping_ || HalfFull();
    }
    if (wake) not_empty_.notify_one();
    return true;
  }

  // The next item, waiting for one; nothing once the queue is closed and empty.
  std::optional<T> Pop() {
    std::unique_lock lock(mutex_);
    WaitForItems(lock);
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    lock.unlock();
    not_full_.notify_one();
    return item;
  }

  // Every item waiting, after waiting for one; none once the queue is closed and empty. Finding
  // the queue empty, the consumer first lets items gather for `linger` unwoken (unless they
  // fill half the queue, which could then overflow), then sleeps until a producer wakes it:
  // under a steady stream it wakes once per linger, not per item.
  std::deque<T> PopAll(std::chrono::milliseconds linger) {
    std::unique_lock lock(mutex_);
    if (items_.empty()) not_empty_.wait_for(lock, linger, [&] { return closed_ || HalfFull(); });
    WaitForItems(lock);
    std::deque<T> taken;
    taken.swap(items_);
    lock.unlock();
    not_full_.notify_all();
    return taken;
  }

  // The items waiting to be taken.
  std::size_t Size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

  void MarkDone(std::uint64_t count = 1) {
    {
      std::lock_guard lock(mutex_);
      done_ += count;
    }
    done_changed_.notify_all();
  }

  bool WaitDrained(std::chrono::steady_clock::time_point deadline) override {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = pushed_;
    return done_changed_.wait_until(lock, deadline, [&] { return done_ >= target; });
  }

  // Refuses further items; the consumer still receives those already queued.
  void Close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    not_empty_.notify_all();
    not_full_.notify_all();
  }

 private:
  bool HalfFull() const { return items_.size() * 2 >= capacity_; }

  void WaitForItems(std::unique_lock<std::mutex>& lock) {
    consumer_sleeping_ = true;
    not_empty_.wait(lock, [&] { return closed_ || !items_.empty(); });
    consumer_sleeping_ = false;
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::condition_variable done_changed_;
  std::deque<T> items_;
  std::uint64_t pushed_ = 0;
  std::uint64_t done_ = 0;
  bool closed_ = false;
  bool consumer_sleeping_ = false;
};

}  // namespace logengine
