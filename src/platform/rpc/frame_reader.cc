/*
 * Pulls whole MessagePack messages out of a socket. Each read takes up to kReadChunk bytes and
 * appends them to a MessageStream, which is asked for a complete message before every read, so
 * bytes left over from the handshake and from earlier reads are used first. A successful read
 * stores its arrival time in an atomic that other threads may read.
 */
#include "platform/rpc/frame_reader.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>

#include "platform/rpc/socket.h"

namespace platform::rpc {
namespace {

constexpr size_t kReadChunk = 64 * 1024;

}  // namespace

FrameReader::FrameReader(int fd, std::string_view already_read, const MessageLimits& limits,
                         const platform::Clock& clock)
    : fd_(fd),
      clock_(clock),
      last_arrival_(clock.MonotonicNow().time_since_epoch().count()),
      stream_(limits),
      chunk_(new char[kReadChunk]) {
  stream_.Append(already_read);
}

Result<void> FrameReader::ReadSome() {
  auto n = RecvSome(fd_, chunk_.get(), kReadChunk);
  if (!n) return Fail(n.error());
  // A read of zero bytes is the peer's orderly end. It is marked so that peer_closed() can tell it
  // apart from a read error.
  if (*n == 0) {
    peer_closed_ = true;
    return Fail("rpc: connection closed");
  }
  last_arrival_.store(clock_.MonotonicNow().time_since_epoch().count());
  stream_.Append(std::string_view(chunk_.get(), *n));
  return {};
}

Result<msgpack::object_handle> FrameReader::Next() {
  for (;;) {
    auto message = stream_.Next();
    if (!message) return Fail(message.error());
    if (*message) return std::move((*message)->handle);
    if (auto read = ReadSome(); !read) return Fail(read.error());
  }
}

Result<std::optional<msgpack::object_handle>> FrameReader::NextUnlessWoken(int wake_fd) {
  for (;;) {
    auto message = stream_.Next();
    if (!message) return Fail(message.error());
    if (*message) return std::optional<msgpack::object_handle>(std::move((*message)->handle));
    pollfd watched[2] = {{.fd = fd_, .events = POLLIN, .revents = 0}, {.fd = wake_fd, .events = POLLIN, .revents = 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return Fail("read: poll failed");
    }
    // The wake eventfd wins even when the socket is readable too. Reading it resets its counter so
    // the next poll blocks again, and any half-read message stays in stream_.
    if (watched[1].revents != 0) {
      eventfd_t count = 0;
      (void)::eventfd_read(wake_fd, &count);
      return std::optional<msgpack::object_handle>();
    }
    if (auto read = ReadSome(); !read) return Fail(read.error());
  }
}

}  // namespace platform::rpc
