#pragma once

#include <sys/uio.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "platform/error.h"

namespace platform::rpc {

// The messages waiting to be written to one connection. Whoever queues a message while no
// one is writing becomes the writer and writes until the queue is empty, so messages never
// interleave, nobody waits for a thread of the connection's own, and no lock is held while
// the socket is written.
class SendQueue {
 public:
  enum class Outcome {
    kDrained,  // everything is written; the writer role has ended
    kBlocked,  // the socket takes no more for now; the caller keeps the writer role
    kFailed,   // the write failed or the queue was closed; everything queued is dropped
  };

  // `total`, when given, also counts the bytes queued here (a budget shared by many queues).
  explicit SendQueue(std::atomic<size_t>* total = nullptr) : total_(total) {}
  ~SendQueue();
  SendQueue(const SendQueue&) = delete;
  SendQueue& operator=(const SendQueue&) = delete;

  // Queues `message`; true when the caller has become the writer and must call Write.
  // A closed queue drops the message and returns false.
  bool Push(std::string message);

  // Writes with `send`, called with up to 64 pieces and returning the bytes it wrote, nullopt
  // when the socket would block, or an error. Only the writer calls it.
  template <class Send>
  Outcome Write(Send&& send);

  // Drops what is queued; later messages are dropped too.
  void Close();
  size_t queued_bytes() const { return queued_.load(); }
  // Whether the queue was closed, or a write failed.
  bool closed() const { return closed_flag_.load(std::memory_order_acquire); }
  // Whether a write stopped on a full socket and waits to be resumed.
  bool blocked() const { return blocked_.load(std::memory_order_acquire); }

 private:
  static constexpr size_t kMaxPieces = 64;

  // The pieces to write next; 0 when the queue is empty (the writer role ends) or closed.
  size_t Gather(std::array<iovec, kMaxPieces>& pieces, bool& closed);
  void DropAll();  // with mu_ held
  void Consume(size_t bytes);
  Outcome Failed();
  // The socket is full: the writer role waits for the caller to resume it, unless the
  // queue was closed meanwhile.
  Outcome Park();
  void Count(ptrdiff_t bytes);

  std::atomic<size_t>* const total_;
  std::mutex mu_;
  std::deque<std::string> queue_;  // references stay valid while the back grows
  size_t written_of_front_ = 0;
  bool writing_ = false;
  bool closed_ = false;
  std::atomic<size_t> queued_{0};
  std::atomic<bool> blocked_{false};
  std::atomic<bool> closed_flag_{false};
};

template <class Send>
SendQueue::Outcome SendQueue::Write(Send&& send) {
  std::array<iovec, kMaxPieces> pieces;
  for (;;) {
    bool closed = false;
    const size_t count = Gather(pieces, closed);
    if (closed) return Failed();
    if (count == 0) return Outcome::kDrained;
    const Result<std::optional<size_t>> sent = send(pieces.data(), count);
    if (!sent) return Failed();
    if (!*sent) return Park();
    Consume(**sent);
  }
}

}  // namespace platform::rpc
