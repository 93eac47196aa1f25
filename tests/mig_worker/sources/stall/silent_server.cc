/*
 * Runs a loopback listener whose acceptor thread takes every connection and keeps its descriptor
 * without reading or writing, so a client waits for an answer that never comes. Stop, under the
 * mutex, marks the server stopped, shuts the listening socket to wake the blocked accept, and
 * closes the kept connections. The destructor stops, joins the acceptor, and only then closes the
 * listener.
 */
#include "tests/mig_worker/sources/stall/silent_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace worker::testing {

SilentServer::SilentServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  EXPECT_EQ(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len), 0);
  EXPECT_EQ(::listen(listen_fd_, 16), 0);
  EXPECT_EQ(::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  // sin_port was zero-initialised, so bind let the kernel pick a free port, which getsockname
  // reads back here.
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

SilentServer::~SilentServer() {
  Stop();
  acceptor_.join();
  ::close(listen_fd_);
}

std::string SilentServer::Endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

int SilentServer::Connections() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(connections_.size());
}

void SilentServer::Stop() {
  std::lock_guard lock(mu_);
  if (stopped_) return;
  stopped_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);  // wakes the acceptor
  for (int fd : connections_) ::close(fd);
}

void SilentServer::Accept() {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard lock(mu_);
    // The stopped flag is checked after accept returns, so a connection accepted while Stop runs
    // is closed here instead of being kept past Stop's close loop.
    if (stopped_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    if (fd >= 0) connections_.push_back(fd);
  }
}

}  // namespace worker::testing
