#pragma once

#include <cstddef>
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

// Binds and listens on address:port; an empty address means every interface, port 0 any
// free port.
[[nodiscard]] Result<Socket> ListenTcp(const std::string& address, int port);
// The port a bound socket listens on.
[[nodiscard]] Result<int> LocalPort(int fd);
// Waits for the next connection; fails once the listener is shut down.
[[nodiscard]] Result<Socket> AcceptTcp(int listener_fd);
[[nodiscard]] Result<Socket> DialTcp(const std::string& host, int port);

// TCP_NODELAY and TCP keep-alive, as both ends of the channel set them.
void SetStreamOptions(int fd);
// Wakes every thread blocked on fd (accept, recv, send) without closing the descriptor.
void ShutdownSocket(int fd);

[[nodiscard]] Result<void> SendAll(int fd, std::string_view data);
// Reads what is available, at most `capacity` bytes; 0 means the peer closed its side.
[[nodiscard]] Result<size_t> RecvSome(int fd, char* buffer, size_t capacity);

}  // namespace platform::rpc
