#pragma once

#include <sys/uio.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace platform::rpc {

// The messages waiting to be written to one connection. Whoever queues a message while no
// one is writing becomes the writer and writes until the queue is empty, so messages never
// interleave, nobody waits for a thread of the connection's own, and no lock is held while
// the socket is written. A writer that a full socket stops parks, and the socket's next
// room to write (Writable) hands the writer role on.
class SendQueue {
 public:
  enum class Outcome {
    kDrained,  // everything is written; the writer role has ended
    kBlocked,  // the socket takes no more for now; the writer role waits for Writable
    kFailed,   // the write failed or the queue was closed; everything queued is dropped
  };
  // Runs when its message is dropped before all of it was written.
  using Undelivered = std::function<void()>;

  // `total`, when given, also counts the bytes queued here (a budget shared by many queues).
  explicit SendQueue(std::atomic<size_t>* total = nullptr) : total_(total) {}
  ~SendQueue();
  SendQueue(const SendQueue&) = delete;
  SendQueue& operator=(const SendQueue&) = delete;

  // Queues `message`; true when the caller has become the writer and must call Write.
  // A closed queue drops the message (running `undelivered`) and returns false.
  bool Push(std::string message, Undelivered undelivered = {});

  // Writes with `send`, called with up to 64 pieces and returning the bytes it wrote, nullopt
  // when the socket would block, or an error. Only the writer calls it.
  template <class Send>
  Outcome Write(Send&& send);

  // The socket has room to write again (an edge of it). True when a parked writer was
  // waiting for it: the caller has become the writer and must call Write. Room that comes
  // while the writer is still between a send that found the socket full and parking is
  // kept, and the writer sends again instead of parking, so no edge is lost.
  bool Writable();

  // Drops what is queued; later messages are dropped too.
  void Close();
  size_t queued_bytes() const { return queued_.load(); }
  // Whether the queue was closed, or a write failed.
  bool closed() const { return closed_flag_.load(std::memory_order_acquire); }

 private:
  static constexpr size_t kMaxPieces = 64;

  struct Message {
    std::string bytes;
    Undelivered undelivered;
  };

  // The pieces to write next; 0 when the queue is empty (the writer role ends) or closed.
  size_t Gather(std::array<iovec, kMaxPieces>& pieces, bool& closed);
  // With mu_ held: empties the queue and returns what must run for the dropped messages,
  // which the caller runs once it has let go of mu_.
  std::vector<Undelivered> DropAll();
  void Consume(size_t bytes);
  Outcome Failed();
  // The socket is full: the writer role parks, unless room came meanwhile (nullopt: send
  // again) or the queue was closed.
  std::optional<Outcome> Park();
  void Count(ptrdiff_t bytes);

  std::atomic<size_t>* const total_;
  std::mutex mu_;
  std::deque<Message> queue_;  // references stay valid while the back grows
  size_t written_of_front_ = 0;
  bool writing_ = false;
  bool parked_ = false;     // the writer waits for Writable
  bool room_came_ = false;  // Writable came since the writer's last Gather
  bool closed_ = false;
  std::atomic<size_t> queued_{0};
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
    if (!*sent) {
      if (auto parked = Park()) return *parked;
      continue;
    }
    Consume(**sent);
  }
}

}  // namespace platform::rpc
