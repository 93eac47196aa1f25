/*
 * Thin wrappers over POSIX sockets for the RPC channel: listening on every interface or on
 * resolved addresses, accepting, dialing with a time-out, stream options, and blocking and
 * non-blocking sends and receives. Each call retries on EINTR and turns errno into the text of a
 * Result error. The Try variants report "would block" as nullopt, so a poll-driven loop can wait
 * and retry. Socket owns one descriptor; moving it hands the descriptor over through Release, so
 * exactly one object closes it.
 */
#include "platform/rpc/socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/errno_error.h"
#include "platform/net/resolver.h"
#include "platform/net/socket_address.h"
#include "platform/sprintf.h"

namespace platform::rpc {
namespace {

// Probe idle connections after 15 s, then every 15 s, so a vanished peer is noticed.
constexpr int kKeepAliveSeconds = 15;


// The SO_REUSEADDR result is ignored; only bind and listen decide success, and on failure errno is
// left from whichever of them failed.
bool BindAndListen(int fd, const sockaddr* addr, socklen_t len) {
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  return ::bind(fd, addr, len) == 0 && ::listen(fd, SOMAXCONN) == 0;
}

// Every interface of both families: one IPv6 socket that also takes IPv4 connections, or an
// IPv4 socket alone where the host has no IPv6.
Result<Socket> ListenEverywhere(int port) {
  Socket dual(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (dual.valid()) {
    const int off = 0;
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    any.sin6_port = htons(static_cast<uint16_t>(port));
    // Clearing IPV6_V6ONLY lets this one socket also accept IPv4 peers as mapped addresses.
    if (::setsockopt(dual.fd(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0 &&
        BindAndListen(dual.fd(), reinterpret_cast<const sockaddr*>(&any), sizeof any)) {
      return dual;
    }
    // Only the errors that mean the host lacks IPv6 fall through to IPv4; any other failure, such
    // as a port in use, is returned as it is.
    if (errno != EAFNOSUPPORT && errno != EADDRNOTAVAIL) return Fail(ErrnoText(errno));
  } else if (errno != EAFNOSUPPORT) {
    return Fail(ErrnoText(errno));
  }
  // errno below comes from whichever of socket, bind or listen failed.
  Socket v4(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = htons(static_cast<uint16_t>(port));
  if (!v4.valid() || !BindAndListen(v4.fd(), reinterpret_cast<const sockaddr*>(&any), sizeof any)) {
    return Fail(ErrnoText(errno));
  }
  return v4;
}

// A socket for the first resolved address that `use` (bind, connect) succeeds with; else the
// text of the last failure.
template <class Use>
Result<Socket> FirstUsable(const addrinfo* list, Use use) {
  // The value an empty address list reports.
  int last_errno = EADDRNOTAVAIL;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    Socket s(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol));
    if (s.valid() && use(s.fd(), ai)) return s;
    // Read here, before the failed socket leaves scope and is closed.
    last_errno = errno;
  }
  return Fail(ErrnoText(last_errno));
}

}  // namespace

// The self-check keeps a self-move from closing the descriptor it would then take.
Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.Release();
  }
  return *this;
}

// Setting -1 makes a second Close, and the destructor after it, do nothing.
void Socket::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// The caller takes over the descriptor and must close it.
int Socket::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

// Every failure, from resolution or from binding, gets the "listen tcp address:port:" prefix.
Result<Socket> ListenTcp(const std::string& address, int port) {
  Result<Socket> s;
  if (address.empty()) {
    s = ListenEverywhere(port);
  } else if (auto list = net::ResolveTcp(address, port); !list) {
    s = Fail(list.error());
  } else {
    s = FirstUsable(list->get(), [](int fd, const addrinfo* ai) { return BindAndListen(fd, ai->ai_addr, ai->ai_addrlen); });
  }
  if (!s) return Fail(Sprintf("listen tcp %s:%d: %s", address, port, s.error().Message()));
  return s;
}

// Reads the bound address back, which is how a listener on port 0 learns the port it was given.
Result<int> LocalPort(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return Fail(ErrnoText(errno));
  return net::SocketAddressPort(reinterpret_cast<const sockaddr*>(&addr));
}

// accept4 sets close-on-exec and non-blocking on the new socket in the same call. ECONNABORTED, a
// peer that gave up while queued, is skipped like EINTR; EAGAIN means the queue is empty.
Result<std::optional<Socket>> TryAccept(int listener_fd, int& err) {
  for (;;) {
    const int fd = ::accept4(listener_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) return Socket(fd);
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
    err = errno;
    return Fail(ErrnoError("accept", errno));
  }
}

Result<Socket> DialTcp(const std::string& host, int port, std::chrono::milliseconds timeout) {
  auto list = net::ResolveTcp(host, port);
  if (!list) return Fail(list.error());
  // The time-out applies to each resolved address in turn, so with several addresses the whole
  // dial can take several times `timeout`.
  auto s = FirstUsable(list->get(), [timeout](int fd, const addrinfo* ai) {
    SetIoTimeout(fd, timeout);  // connect() waits at most the send time-out
    int rc;
    do {
      rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
  });
  if (!s) return Fail(Sprintf("dial tcp %s:%d: %s", host, port, s.error().Message()));
  return s;
}

// setsockopt results are ignored. TCP_NODELAY sends small records at once instead of holding them
// to merge with later bytes.
void SetStreamOptions(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveSeconds, sizeof kKeepAliveSeconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveSeconds, sizeof kKeepAliveSeconds);
}

// Splits milliseconds into a timeval: 1500 ms gives 1 s and 500000 µs; 0 gives a zero timeval.
void SetIoTimeout(int fd, std::chrono::milliseconds timeout) {
  const auto ms = timeout.count();
  const timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Keeps the descriptor's other status flags and adds O_NONBLOCK.
bool SetNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Shutdown rather than close keeps the descriptor number from being reused while other threads
// still hold it.
void ShutdownSocket(int fd) { ::shutdown(fd, SHUT_RDWR); }

// A zero time-out makes poll only inspect the current state and never block.
bool PeerEnded(int fd) {
  pollfd ended{.fd = fd, .events = POLLRDHUP, .revents = 0};
  return ::poll(&ended, 1, 0) > 0 && (ended.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Loops over partial writes until every byte is sent. MSG_NOSIGNAL turns a closed peer into an
// EPIPE error instead of a SIGPIPE signal.
Result<void> SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoError("write", errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// On a blocking socket EAGAIN means the SO_RCVTIMEO time-out ran out, so it is reported as a
// time-out.
Result<size_t> RecvSome(int fd, char* buffer, size_t capacity) {
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, capacity, 0);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Fail("read: i/o timeout");
    if (errno != EINTR) return Fail(ErrnoError("read", errno));
  }
}

// Here EAGAIN is the normal "nothing yet" and becomes nullopt.
Result<std::optional<size_t>> TryRecv(int fd, char* buffer, size_t capacity) {
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, capacity, 0);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
    if (errno != EINTR) return Fail(ErrnoError("read", errno));
  }
}

// sendmsg may take fewer bytes than all the pieces hold; the caller advances its pieces by the
// returned count. The const_cast only satisfies msghdr's field type.
Result<std::optional<size_t>> TrySend(int fd, const iovec* pieces, size_t count) {
  msghdr message{};
  message.msg_iov = const_cast<iovec*>(pieces);
  message.msg_iovlen = count;
  for (;;) {
    const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
    if (errno != EINTR) return Fail(ErrnoError("write", errno));
  }
}

}  // namespace platform::rpc
