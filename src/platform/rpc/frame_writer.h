#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace platform::rpc {

// Writes whole messages to one connection, one at a time, from a thread of its own, so
// that callers never block on the socket and never hold a lock while it writes.
class FrameWriter {
 public:
  explicit FrameWriter(int fd);
  ~FrameWriter();  // Close()
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;

  // Queues one message; false once the writer is closed or a write failed. A failed write
  // shuts the socket down, which ends the connection's reader too.
  bool Send(std::string message);

  // Writes what is queued, unless a write failed, and stops the thread.
  void Close();

 private:
  void Run();

  const int fd_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::string> queue_;
  bool closed_ = false;
  bool failed_ = false;
  std::thread thread_;
};

}  // namespace platform::rpc
