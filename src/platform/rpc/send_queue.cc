#include "platform/rpc/send_queue.h"

#include <utility>

namespace platform::rpc {

SendQueue::~SendQueue() { Close(); }

void SendQueue::Count(ptrdiff_t bytes) {
  queued_.fetch_add(static_cast<size_t>(bytes));
  if (total_ != nullptr) total_->fetch_add(static_cast<size_t>(bytes));
}

bool SendQueue::Push(std::string message) {
  std::lock_guard lock(mu_);
  if (closed_) return false;
  Count(static_cast<ptrdiff_t>(message.size()));
  queue_.push_back(std::move(message));
  if (writing_) return false;
  writing_ = true;
  return true;
}

size_t SendQueue::Gather(std::array<iovec, kMaxPieces>& pieces, bool& closed) {
  std::lock_guard lock(mu_);
  blocked_.store(false, std::memory_order_release);  // a parked writer resumes
  closed = closed_;
  if (closed_) return 0;
  if (queue_.empty()) {
    writing_ = false;
    return 0;
  }
  size_t count = 0;
  size_t skip = written_of_front_;
  for (auto it = queue_.begin(); it != queue_.end() && count < kMaxPieces; ++it, skip = 0) {
    pieces[count++] = iovec{const_cast<char*>(it->data()) + skip, it->size() - skip};
  }
  return count;
}

void SendQueue::Consume(size_t bytes) {
  std::lock_guard lock(mu_);
  Count(-static_cast<ptrdiff_t>(bytes));
  while (bytes > 0) {
    const size_t left = queue_.front().size() - written_of_front_;
    if (bytes < left) {
      written_of_front_ += bytes;
      return;
    }
    bytes -= left;
    written_of_front_ = 0;
    queue_.pop_front();
  }
  // A message fully written leaves nothing of it behind.
  while (!queue_.empty() && queue_.front().size() == written_of_front_) {
    written_of_front_ = 0;
    queue_.pop_front();
  }
}

SendQueue::Outcome SendQueue::Failed() {
  std::lock_guard lock(mu_);
  closed_ = true;
  closed_flag_.store(true, std::memory_order_release);
  writing_ = false;
  DropAll();
  return Outcome::kFailed;
}

SendQueue::Outcome SendQueue::Park() {
  std::lock_guard lock(mu_);
  if (closed_) {
    writing_ = false;
    DropAll();
    return Outcome::kFailed;
  }
  blocked_.store(true, std::memory_order_release);
  return Outcome::kBlocked;
}

void SendQueue::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  closed_flag_.store(true, std::memory_order_release);
  // While a write is under way its pieces point into the queue: the writer drops it. A
  // writer parked on a full socket uses none.
  if (writing_ && !blocked_.load()) return;
  writing_ = false;
  DropAll();
}

void SendQueue::DropAll() {
  ptrdiff_t left = -static_cast<ptrdiff_t>(written_of_front_);
  for (const auto& message : queue_) left += static_cast<ptrdiff_t>(message.size());
  Count(-left);
  queue_.clear();
  written_of_front_ = 0;
}

}  // namespace platform::rpc
