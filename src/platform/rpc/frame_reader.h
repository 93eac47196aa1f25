#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include <msgpack.hpp>

#include "platform/error.h"
#include "platform/rpc/limits.h"
#include "platform/rpc/message_stream.h"

namespace platform::rpc {

// Reads whole MessagePack messages from a blocking socket: the calling end's replies.
class FrameReader {
 public:
  // `already_read`: stream bytes that arrived together with the handshake.
  FrameReader(int fd, std::string_view already_read, const MessageLimits& limits = kReplyLimits);

  // The next whole message. Fails at the end of the stream, on a read error, and on bytes
  // that break the limits or are no MessagePack; the stream is unusable then.
  Result<msgpack::object_handle> Next();

  // Next, unless `wake_fd` (an eventfd) becomes readable first: then nullopt, the eventfd
  // reset, and a message half read stays buffered for the next call.
  Result<std::optional<msgpack::object_handle>> NextUnlessWoken(int wake_fd);

  // Whether Next failed because the peer ended the stream in an orderly way.
  bool peer_closed() const { return peer_closed_; }

  // When bytes last arrived (at first: when the reader was made). Any thread may ask.
  std::chrono::steady_clock::time_point last_arrival() const {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(last_arrival_.load()));
  }

 private:
  // Reads what the socket has into the stream; fails at its end or on an error.
  Result<void> ReadSome();

  int fd_;
  bool peer_closed_ = false;
  std::atomic<std::chrono::steady_clock::rep> last_arrival_;
  MessageStream stream_;
  std::unique_ptr<char[]> chunk_;
};

}  // namespace platform::rpc
