#include "platform/rpc/frame_reader.h"

#include "platform/rpc/socket.h"

namespace platform::rpc {
namespace {

constexpr size_t kReadChunk = 64 * 1024;

}  // namespace

FrameReader::FrameReader(int fd, std::string_view already_read, const MessageLimits& limits)
    : fd_(fd), stream_(limits), chunk_(new char[kReadChunk]) {
  stream_.Append(already_read);
}

Result<msgpack::object_handle> FrameReader::Next() {
  for (;;) {
    auto message = stream_.Next();
    if (!message) return Fail(message.error());
    if (*message) return std::move((*message)->handle);
    auto n = RecvSome(fd_, chunk_.get(), kReadChunk);
    if (!n) return Fail(n.error());
    if (*n == 0) {
      peer_closed_ = true;
      return Fail("rpc: connection closed");
    }
    stream_.Append(std::string_view(chunk_.get(), *n));
  }
}

}  // namespace platform::rpc
