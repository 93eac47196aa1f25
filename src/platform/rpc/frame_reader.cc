#include "platform/rpc/frame_reader.h"

#include <cstring>

#include "platform/rpc/socket.h"

namespace platform::rpc {
namespace {

constexpr size_t kReadChunk = 64 * 1024;
// Containers are allocated when their header is read, before their elements arrive; these
// bounds keep a hostile header from reserving more than a few tens of MiB.
constexpr size_t kMaxElements = size_t{1} << 20;
constexpr size_t kMaxDepth = 64;

// Strings and byte strings point into the read buffer instead of being copied; the
// message's zone keeps that buffer alive.
bool ReferenceBuffer(msgpack::type::object_type, size_t, void*) { return true; }

msgpack::unpack_limit Limits() {
  return msgpack::unpack_limit(kMaxElements, kMaxElements, kMaxMessageBytes, kMaxMessageBytes,
                               kMaxMessageBytes, kMaxDepth);
}

}  // namespace

FrameReader::FrameReader(int fd, std::string_view already_read)
    : fd_(fd),
      unpacker_(&ReferenceBuffer, nullptr, MSGPACK_UNPACKER_INIT_BUFFER_SIZE,
                Limits()) {
  if (!already_read.empty()) {
    unpacker_.reserve_buffer(already_read.size());
    std::memcpy(unpacker_.buffer(), already_read.data(), already_read.size());
    unpacker_.buffer_consumed(already_read.size());
  }
}

Result<msgpack::object_handle> FrameReader::Next() {
  for (;;) {
    // parsed_size() counts the bytes of the current message consumed so far.
    const size_t before = unpacker_.parsed_size() + unpacker_.nonparsed_size();
    msgpack::object_handle message;
    bool complete;
    try {
      complete = unpacker_.next(message);
    } catch (const std::exception& e) {
      return Fail(std::string("rpc: malformed message: ") + e.what());
    }
    if (complete) {
      if (before - unpacker_.nonparsed_size() > kMaxMessageBytes) return Fail("rpc: message exceeds 64 MiB");
      return message;
    }
    // An incomplete message owns every buffered byte.
    if (unpacker_.message_size() > kMaxMessageBytes) return Fail("rpc: message exceeds 64 MiB");
    unpacker_.reserve_buffer(kReadChunk);
    auto n = RecvSome(fd_, unpacker_.buffer(), unpacker_.buffer_capacity());
    if (!n) return Fail(n.error());
    if (*n == 0) {
      peer_closed_ = true;
      return Fail("rpc: connection closed");
    }
    unpacker_.buffer_consumed(*n);
  }
}

}  // namespace platform::rpc
