#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/rpc/deadline_list.h"
#include "platform/rpc/message_stream.h"
#include "platform/rpc/send_queue.h"
#include "platform/rpc/socket.h"

namespace platform::rpc {

// How far a connection has shown that it is a worker's, as the connection table orders the
// connections that make room at the cap.
enum class Stage : uint8_t {
  kUnread,    // in its handshake, nothing of it read yet
  kPartHead,  // in its handshake, part of its head read
  kStream,    // past its handshake, no trusted call yet
  kCaller,    // trusted, holding no work
  kHolder,    // trusted, holding work
};

// One accepted connection of the server. At most one serving thread at a time owns it:
// only the owner touches the fields under "owner". Replies, the counters and the flags
// are shared. The descriptor stays open as long as anything holds the connection, so a
// late reply can never reach a newer connection that got the same descriptor number.
struct Connection {
  Connection(Socket s, uint64_t connection_id, const MessageLimits& limits, std::atomic<size_t>* total_reply_bytes)
      : socket(std::move(s)), id(connection_id), input(limits), replies(total_reply_bytes) {}

  // Writes queued replies as far as the socket takes them without blocking.
  SendQueue::Outcome Flush() {
    const int fd = socket.fd();
    return replies.Write([fd](const iovec* pieces, size_t count) { return TrySend(fd, pieces, count); });
  }

  // Takes the connection over for the calling thread; false when another thread owns it,
  // which then handles `events` too before it lets go.
  bool TryOwn(uint32_t events) {
    std::lock_guard lock(mu);
    if (owned) {
      look_again = true;
      missed |= events;
      return false;
    }
    owned = true;
    return true;
  }
  // Lets go of the connection, unless others found it owned meanwhile: then the caller
  // still owns it and gets the events they saw.
  std::optional<uint32_t> Release() {
    std::lock_guard lock(mu);
    if (look_again) {
      look_again = false;
      return std::exchange(missed, 0);
    }
    owned = false;
    return std::nullopt;
  }

  const Socket socket;
  const uint64_t id;

  // owner
  bool handshaking = true;
  std::string head;     // the HTTP head so far
  MessageStream input;  // the stream's bytes after the head
  bool reading = true;          // the socket is read when it has bytes
  bool peer_sent_all = false;   // the peer shut its side down
  bool request_timed = false;   // the request being read has a deadline
  bool closed = false;

  // the connection table's
  DeadlineList::Handle handshake_deadline;
  DeadlineList::Handle message_deadline;
  Stage stage = Stage::kUnread;
  DeadlineList::Handle place;  // in the table's list of its stage

  // shared
  SendQueue replies;
  std::atomic<size_t> calls{0};
  std::atomic<size_t> call_bytes{0};  // what the calls in flight hold (Call::bytes)
  std::atomic<bool> peer_done{false};
  std::atomic<bool> close_requested{false};
  // Set while the connection is not read for its budget or waits for its calls to end: a
  // call that moves the budget then has the connection looked at again.
  std::atomic<bool> waiting{false};

 private:
  std::mutex mu;
  bool owned = false;
  bool look_again = false;
  uint32_t missed = 0;
};

}  // namespace platform::rpc
