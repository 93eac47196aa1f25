#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include <msgpack.hpp>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/rpc/limits.h"
#include "platform/rpc/message_stream.h"

namespace platform::rpc {

// Reads whole MessagePack messages from a blocking socket: the calling end's replies.
class FrameReader {
 public:
  // `already_read`: stream bytes that arrived together with the handshake. `clock` outlives
  // the reader.
  FrameReader(int fd, std::string_view already_read, const MessageLimits& limits = kReplyLimits,
              const platform::Clock& clock = platform::SystemClock());

  // The next whole message. Fails at the end of the stream, on a read error, and on bytes
  // that break the limits or are no MessagePack; the stream is unusable then.
  Result<msgpack::object_handle> Next();

  // Next, unless `wake_fd` (an eventfd) becomes readable first: then nullopt, the eventfd
  // reset, and a message half read stays buffered for the next call.
  Result<std::optional<msgpack::object_handle>> NextUnlessWoken(int wake_fd);

  // Whether Next failed because the peer ended the stream in an orderly way.
  bool peer_closed() const { return peer_closed_; }

  // When bytes last arrived (at first: when the reader was made). Any thread may ask.
  MonotonicTime last_arrival() const { return MonotonicTime(MonotonicClock::duration(last_arrival_.load())); }

 private:
  // Reads what the socket has into the stream; fails at its end or on an error.
  Result<void> ReadSome();

  int fd_;
  const platform::Clock& clock_;
  bool peer_closed_ = false;
  std::atomic<MonotonicClock::rep> last_arrival_;
  MessageStream stream_;
  std::unique_ptr<char[]> chunk_;
};

}  // namespace platform::rpc
