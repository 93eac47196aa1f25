#pragma once

#include <memory>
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
  [[nodiscard]] Result<msgpack::object_handle> Next();

  // Whether Next failed because the peer ended the stream in an orderly way.
  bool peer_closed() const { return peer_closed_; }

 private:
  int fd_;
  bool peer_closed_ = false;
  MessageStream stream_;
  std::unique_ptr<char[]> chunk_;
};

}  // namespace platform::rpc
