#include "bench/delaying_proxy.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? fd : -1;
}

bool SendAll(int fd, const char* data, size_t n) {
  for (size_t sent = 0; sent < n;) {
    const ssize_t got = ::send(fd, data + sent, n - sent, MSG_NOSIGNAL);
    if (got <= 0) return false;
    sent += static_cast<size_t>(got);
  }
  return true;
}

// Reads `n` bytes, or what arrives until the end of the stream when n is 0.
std::string Receive(int fd, size_t n = 0) {
  std::string got;
  char buffer[1 << 16];
  while (n == 0 || got.size() < n) {
    const ssize_t read = ::recv(fd, buffer, n == 0 ? sizeof buffer : std::min(sizeof buffer, n - got.size()), 0);
    if (read <= 0) break;
    got.append(buffer, static_cast<size_t>(read));
  }
  return got;
}

// Sends back whatever one connection sends, and ends its side once the client has.
class EchoServer {
 public:
  EchoServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 4);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      const int fd = ::accept(listener_, nullptr, nullptr);
      char buffer[1 << 16];
      for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        if (!SendAll(fd, buffer, static_cast<size_t>(n))) break;
      }
      ::shutdown(fd, SHUT_WR);
      ::close(fd);
    });
  }
  ~EchoServer() {
    thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// More than the proxy holds in one direction, sent while the answer streams back: every byte
// arrives in order, and the end of each direction is passed on.
TEST(DelayingProxyTest, PassesEveryByteBothWaysAndTheEndOfEach) {
  EchoServer echo;
  DelayingProxy proxy({echo.port()}, 2ms, 2);
  std::string sent(24 << 20, '\0');
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 + i / 65536);
  const int fd = Connect(proxy.port(0));
  ASSERT_GE(fd, 0);
  std::thread writer([&] {
    EXPECT_TRUE(SendAll(fd, sent.data(), sent.size()));
    ::shutdown(fd, SHUT_WR);
  });
  const std::string back = Receive(fd);  // until the server's end arrives
  writer.join();
  ::close(fd);
  EXPECT_EQ(back.size(), sent.size());
  EXPECT_TRUE(back == sent);
  EXPECT_GT(proxy.CpuSeconds(), 0);
}

// Each way takes the delay; the first bytes of a connection also wait out a handshake.
TEST(DelayingProxyTest, DelaysEachDirectionAndTheFirstBytesByAHandshake) {
  constexpr auto kDelay = 20ms;
  EchoServer echo;
  DelayingProxy proxy({echo.port()}, kDelay, 1);
  const int fd = Connect(proxy.port(0));
  ASSERT_GE(fd, 0);
  for (const auto least : {4 * kDelay, 2 * kDelay}) {
    const auto start = Clock::now();
    ASSERT_TRUE(SendAll(fd, "ping", 4));
    EXPECT_EQ(Receive(fd, 4), "ping");
    EXPECT_GE(Clock::now() - start, least);
  }
  ::shutdown(fd, SHUT_WR);
  EXPECT_EQ(Receive(fd), "");
  ::close(fd);
}

}  // namespace
}  // namespace bench
