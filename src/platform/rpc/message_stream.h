#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <msgpack.hpp>

#include "platform/error.h"
#include "platform/rpc/message_scanner.h"

namespace platform::rpc {

// The bytes one connection has received and not yet handed on, cut into whole MessagePack
// messages. A message is decoded only once all of its bytes are here and they keep to the
// limits, and the decoded message owns copies of its strings, so the bytes are released as
// soon as it is cut out. A decoded message takes one block of memory, sized from what its
// headers announced: a few wire bytes can stand for many values of 24 bytes each, so what a
// message holds is known, and counted, before anyone keeps it.
class MessageStream {
 public:
  struct Message {
    msgpack::object_handle handle;
    size_t bytes = 0;          // its length on the wire
    size_t decoded_bytes = 0;  // the memory its decoded form holds
  };

  explicit MessageStream(const MessageLimits& limits);

  void Append(std::string_view bytes);
  // The next whole message; nullopt while its bytes are still arriving. Fails when the bytes
  // break the limits or are not MessagePack: the stream is unusable then.
  Result<std::optional<Message>> Next();
  // Bytes of a message that has not arrived in full.
  bool mid_message() const { return end_ > start_; }
  size_t buffered() const { return end_ - start_; }

 private:
  void Compact();

  MessageLimits limits_;
  MessageScanner scanner_;
  std::string buffer_;  // the stream's bytes are [start_, end_)
  size_t start_ = 0;
  size_t end_ = 0;
};

}  // namespace platform::rpc
