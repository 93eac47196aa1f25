/*
 * Sends messages in queue order from one thread per connection. Send appends under mu_ and wakes
 * the thread, which writes each message with the lock released.
 */
#include "platform/rpc/frame_writer.h"

#include <utility>

#include "platform/rpc/socket.h"

namespace platform::rpc {

FrameWriter::FrameWriter(int fd) : fd_(fd), thread_([this] { Run(); }) {}

FrameWriter::~FrameWriter() { Close(); }

bool FrameWriter::Send(std::string message) {
  {
    std::lock_guard lock(mu_);
    if (closed_ || failed_) return false;
    queue_.push_back(std::move(message));
  }
  wake_.notify_one();
  return true;
}

void FrameWriter::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void FrameWriter::Run() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [this] { return closed_ || !queue_.empty(); });
    // The queue is empty here only after Close, because the wait returns on an empty queue only
    // when closed_ is set. So everything queued before Close is written before the thread returns.
    if (queue_.empty()) return;
    std::string message = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    const bool ok = SendAll(fd_, message).has_value();
    lock.lock();
    if (!ok) {
      failed_ = true;
      queue_.clear();
      lock.unlock();
      ShutdownSocket(fd_);
      return;
    }
  }
}

}  // namespace platform::rpc
