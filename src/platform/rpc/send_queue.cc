/*
 * Carries out SendQueue's writer hand-off: every state change happens under mu_, and the
 * Undelivered callbacks of dropped messages run only after mu_ is released. Write loops over
 * Gather, send and Consume, calls Park when the socket is full, and ends in Failed on an error or
 * a close. Writable and Close may come from other threads in between.
 */
#include "platform/rpc/send_queue.h"

#include <utility>

namespace platform::rpc {
namespace {

void RunAll(const std::vector<SendQueue::Undelivered>& undelivered) {
  for (const auto& run : undelivered) run();
}

}  // namespace

SendQueue::~SendQueue() { Close(); }

void SendQueue::Count(ptrdiff_t bytes) {
  // A negative count becomes a large size_t, and unsigned addition wraps back, so adding it
  // subtracts: a count of -10 takes 10 off.
  queued_.fetch_add(static_cast<size_t>(bytes));
  if (total_ != nullptr) total_->fetch_add(static_cast<size_t>(bytes));
}

bool SendQueue::Push(std::string message, Undelivered undelivered) {
  {
    std::lock_guard lock(mu_);
    if (!closed_) {
      Count(static_cast<ptrdiff_t>(message.size()));
      queue_.push_back(Message{std::move(message), std::move(undelivered)});
      if (writing_) return false;
      writing_ = true;
      return true;
    }
  }
  if (undelivered) undelivered();
  return false;
}

size_t SendQueue::Gather(std::array<iovec, kMaxPieces>& pieces, bool& closed) {
  std::lock_guard lock(mu_);
  room_came_ = false;  // the send that follows sees any room that came before it
  closed = closed_;
  if (closed_) return 0;
  // The writer role ends under the same lock that Push takes, so whoever pushes after this becomes
  // the writer and no message is left behind.
  if (queue_.empty()) {
    writing_ = false;
    return 0;
  }
  size_t count = 0;
  // Only the front message can be partly written. Its first piece skips what already went out, and
  // later pieces start at 0.
  size_t skip = written_of_front_;
  for (auto it = queue_.begin(); it != queue_.end() && count < kMaxPieces; ++it, skip = 0) {
    pieces[count++] = iovec{const_cast<char*>(it->bytes.data()) + skip, it->bytes.size() - skip};
  }
  return count;
}

void SendQueue::Consume(size_t bytes) {
  std::lock_guard lock(mu_);
  Count(-static_cast<ptrdiff_t>(bytes));
  while (bytes > 0) {
    const size_t left = queue_.front().bytes.size() - written_of_front_;
    // Example: the front message is 100 bytes with 30 written, and Consume(120) is called. 70
    // bytes finish it, and the remaining 50 go against the next message.
    if (bytes < left) {
      written_of_front_ += bytes;
      return;
    }
    bytes -= left;
    written_of_front_ = 0;
    queue_.pop_front();
  }
  // A message fully written leaves nothing of it behind.
  while (!queue_.empty() && queue_.front().bytes.size() == written_of_front_) {
    written_of_front_ = 0;
    queue_.pop_front();
  }
}

SendQueue::Outcome SendQueue::Failed() {
  std::vector<Undelivered> dropped;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    closed_flag_.store(true, std::memory_order_release);
    writing_ = false;
    dropped = DropAll();
  }
  RunAll(dropped);
  return Outcome::kFailed;
}

std::optional<SendQueue::Outcome> SendQueue::Park() {
  std::vector<Undelivered> dropped;
  {
    std::lock_guard lock(mu_);
    if (!closed_) {
      // Room that Writable reported since the last Gather means the socket may take more, so the
      // writer sends again instead of waiting for an edge that has already passed.
      if (std::exchange(room_came_, false)) return std::nullopt;
      parked_ = true;
      return Outcome::kBlocked;
    }
    // Close left the queue to this writer while it was sending, so the writer drops it here.
    writing_ = false;
    dropped = DropAll();
  }
  RunAll(dropped);
  return Outcome::kFailed;
}

bool SendQueue::Writable() {
  std::lock_guard lock(mu_);
  if (parked_) {
    parked_ = false;
    return true;
  }
  if (writing_) room_came_ = true;
  return false;
}

void SendQueue::Close() {
  std::vector<Undelivered> dropped;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    closed_flag_.store(true, std::memory_order_release);
    // While a write is under way its pieces point into the queue: the writer drops it. A
    // parked writer uses none.
    if (writing_ && !parked_) return;
    writing_ = false;
    parked_ = false;
    dropped = DropAll();
  }
  RunAll(dropped);
}

std::vector<SendQueue::Undelivered> SendQueue::DropAll() {
  std::vector<Undelivered> undelivered;
  // Bytes of the front message that were already written were taken off by Consume. A front of 100
  // bytes with 40 written, plus a 50-byte message, leaves 110 to take off.
  ptrdiff_t left = -static_cast<ptrdiff_t>(written_of_front_);
  for (auto& message : queue_) {
    left += static_cast<ptrdiff_t>(message.bytes.size());
    if (message.undelivered) undelivered.push_back(std::move(message.undelivered));
  }
  Count(-left);
  queue_.clear();
  written_of_front_ = 0;
  return undelivered;
}

}  // namespace platform::rpc
