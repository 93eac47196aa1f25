#pragma once

#include <sys/uio.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform::rpc {

// An owned TCP socket descriptor, closed on destruction.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(other.Release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { Close(); }

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void Close();
  int Release();

 private:
  int fd_ = -1;
};

// Binds and listens on address:port; port 0 means any free port. An empty address means
// every interface of both IP families (IPv4 alone where the host has no IPv6).
Result<Socket> ListenTcp(const std::string& address, int port);
// The port a bound socket listens on.
Result<int> LocalPort(int fd);
// The next connection waiting on a non-blocking listener, itself non-blocking; nullopt when
// none waits. On failure `err` holds the errno value.
Result<std::optional<Socket>> TryAccept(int listener_fd, int& err);
// Connects within `timeout`, which stays the socket's read and write time-out (SetIoTimeout).
Result<Socket> DialTcp(const std::string& host, int port,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

// TCP_NODELAY and TCP keep-alive, as both ends of the channel set them.
void SetStreamOptions(int fd);
// How long a blocking read or write on fd may wait; 0 waits for ever.
void SetIoTimeout(int fd, std::chrono::milliseconds timeout);
[[nodiscard]] bool SetNonBlocking(int fd);
// Wakes every thread blocked on fd (accept, recv, send) without closing the descriptor.
void ShutdownSocket(int fd);
// Whether the peer has ended its side of the stream, or the connection broke, as the socket
// shows it now; bytes sent before the end may still wait unread.
[[nodiscard]] bool PeerEnded(int fd);

Result<void> SendAll(int fd, std::string_view data);
// Reads what is available, at most `capacity` bytes; 0 means the peer closed its side.
Result<size_t> RecvSome(int fd, char* buffer, size_t capacity);
// The same on a non-blocking socket: nullopt when nothing is there yet.
Result<std::optional<size_t>> TryRecv(int fd, char* buffer, size_t capacity);
// Writes what the socket takes of `pieces`; nullopt when it would block.
Result<std::optional<size_t>> TrySend(int fd, const iovec* pieces, size_t count);

}  // namespace platform::rpc
