#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/rpc/deadline_list.h"
#include "platform/rpc/message_stream.h"
#include "platform/rpc/send_queue.h"
#include "platform/rpc/socket.h"

namespace platform::rpc {

// One accepted connection of the server. The event loop alone touches the fields under
// "loop"; call threads touch only the shared ones. The descriptor stays open as long as
// anything holds the connection, so a late reply can never reach a newer connection that
// got the same descriptor number.
struct Connection {
  Connection(Socket s, uint64_t connection_id, const MessageLimits& limits, std::atomic<size_t>* total_reply_bytes)
      : socket(std::move(s)), id(connection_id), input(limits), replies(total_reply_bytes) {}

  // Writes queued replies as far as the socket takes them without blocking.
  SendQueue::Outcome Flush() {
    const int fd = socket.fd();
    return replies.Write([fd](const iovec* pieces, size_t count) { return TrySend(fd, pieces, count); });
  }

  const Socket socket;
  const uint64_t id;

  // loop
  bool handshaking = true;
  std::string head;     // the HTTP head so far
  MessageStream input;  // the stream's bytes after the head
  bool reading = true;  // EPOLLIN is watched
  bool peer_done = false;
  bool closed = false;
  uint32_t watched = 0;  // the epoll events asked for
  DeadlineList::Handle handshake_deadline;
  DeadlineList::Handle message_deadline;

  // shared
  SendQueue replies;
  std::atomic<size_t> calls{0};
  std::atomic<size_t> call_bytes{0};  // wire bytes of the calls in flight
  std::atomic<bool> trusted{false};
  // Set by the loop while it waits for the calls or replies of this connection to move on:
  // a call thread that moves them then posts the connection to the loop.
  std::atomic<bool> revisit{false};
  std::atomic<bool> posted{false};
};

}  // namespace platform::rpc
