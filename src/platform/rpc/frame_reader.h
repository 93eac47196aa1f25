#pragma once

#include <cstddef>
#include <string_view>

#include <msgpack.hpp>

#include "platform/error.h"

namespace platform::rpc {

// The largest MessagePack message either end accepts or sends.
inline constexpr size_t kMaxMessageBytes = size_t{64} << 20;

// Splits the byte stream of one connection into MessagePack messages.
class FrameReader {
 public:
  // `already_read`: stream bytes that arrived together with the handshake.
  FrameReader(int fd, std::string_view already_read);

  // The next whole message. Fails at the end of the stream, on a read error, on bytes that
  // are no MessagePack and on a message over kMaxMessageBytes; the stream is unusable then.
  [[nodiscard]] Result<msgpack::object_handle> Next();

  // Whether Next failed because the peer ended the stream in an orderly way.
  bool peer_closed() const { return peer_closed_; }

 private:
  int fd_;
  bool peer_closed_ = false;
  msgpack::unpacker unpacker_;
};

}  // namespace platform::rpc
