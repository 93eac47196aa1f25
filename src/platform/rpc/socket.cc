#include "platform/rpc/socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/sprintf.h"

namespace platform::rpc {
namespace {

// Probe idle connections after 15 s, then every 15 s, so a vanished peer is noticed.
constexpr int kKeepAliveSeconds = 15;

std::string ErrnoText(int err) { return std::strerror(err); }

struct AddrInfoDeleter {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

Result<std::unique_ptr<addrinfo, AddrInfoDeleter>> Resolve(const std::string& host, int port,
                                                            bool passive) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = passive ? AI_PASSIVE : AI_ADDRCONFIG;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  const int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) return Fail(Sprintf("lookup %s: %s", host, gai_strerror(rc)));
  return std::unique_ptr<addrinfo, AddrInfoDeleter>(list);
}

// A socket for the first resolved address that `use` (bind, connect) succeeds with; else the
// text of the last failure.
template <class Use>
Result<Socket> FirstUsable(const addrinfo* list, Use use) {
  int last_errno = EADDRNOTAVAIL;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    Socket s(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol));
    if (s.valid() && use(s.fd(), ai)) return s;
    last_errno = errno;
  }
  return Fail(ErrnoText(last_errno));
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.Release();
  }
  return *this;
}

void Socket::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int Socket::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

Result<Socket> ListenTcp(const std::string& address, int port) {
  auto list = Resolve(address, port, /*passive=*/true);
  if (!list) return Fail(list.error());
  auto s = FirstUsable(list->get(), [](int fd, const addrinfo* ai) {
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    return ::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0;
  });
  if (!s) return Fail(Sprintf("listen tcp %s:%d: %s", address, port, s.error().Message()));
  return s;
}

Result<int> LocalPort(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return Fail(ErrnoText(errno));
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in*>(&addr)->sin_port);
}

Result<Socket> AcceptTcp(int listener_fd) {
  for (;;) {
    const int fd = ::accept4(listener_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return Socket(fd);
    if (errno == EINTR || errno == ECONNABORTED) continue;
    return Fail(Sprintf("accept: %s", ErrnoText(errno)));
  }
}

Result<Socket> DialTcp(const std::string& host, int port) {
  auto list = Resolve(host, port, /*passive=*/false);
  if (!list) return Fail(list.error());
  auto s = FirstUsable(list->get(), [](int fd, const addrinfo* ai) {
    int rc;
    do {
      rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
  });
  if (!s) return Fail(Sprintf("dial tcp %s:%d: %s", host, port, s.error().Message()));
  return s;
}

void SetStreamOptions(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveSeconds, sizeof kKeepAliveSeconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveSeconds, sizeof kKeepAliveSeconds);
}

void ShutdownSocket(int fd) { ::shutdown(fd, SHUT_RDWR); }

Result<void> SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Sprintf("write: %s", ErrnoText(errno)));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<size_t> RecvSome(int fd, char* buffer, size_t capacity) {
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, capacity, 0);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Fail(Sprintf("read: %s", ErrnoText(errno)));
  }
}

}  // namespace platform::rpc
