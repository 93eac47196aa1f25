/*
 * Runs a loopback TCP listener whose accept thread hands each connection to a handler on its own
 * thread. Helpers read a request head, write a whole buffer, and answer each request with ok. The
 * destructor stops accepting, wakes and joins the handlers, then closes every socket.
 */
#include "tests/platform/http/local_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_http {

RawServer::RawServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(listen_fd_, 16);
  socklen_t len = sizeof addr;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  // The address was bound with port 0, so the system picked the port, and getsockname reads it
  // back.
  port_ = ntohs(addr.sin_port);
  accept_thread_ = std::thread([this] {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      // The 50 ms poll timeout lets the loop see stop_ soon after it is set instead of blocking in
      // accept.
      if (poll(&p, 1, 50) <= 0) continue;
      int fd = accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      ++accepted_;
      std::lock_guard lock(mu_);
      fds_.push_back(fd);
      workers_.emplace_back([this, fd] { handler_(fd); });
    }
  });
}

RawServer::~RawServer() {
  stop_ = true;
  accept_thread_.join();
  {
    std::lock_guard lock(mu_);
    // shutdown makes any handler blocked in recv see end of stream, so the joins below return.
    // Closing waits until after the joins so that no handler uses a closed descriptor.
    for (int fd : fds_) shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : workers_) t.join();
  for (int fd : fds_) close(fd);
  close(listen_fd_);
}

std::string ReadRequestHead(int fd) {
  std::string data;
  char buf[4096];
  while (data.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    // On end of stream or error, the partial data is returned, and callers check it for the blank
    // line.
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

void WriteAll(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    // MSG_NOSIGNAL turns a vanished peer into an error return rather than SIGPIPE.
    ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

void ServeOk(int fd) {
  for (;;) {
    std::string head = ReadRequestHead(fd);
    if (head.find("\r\n\r\n") == std::string::npos) return;
    const bool close_after = head.find("Connection: close") != std::string::npos;
    WriteAll(fd, std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n") + (close_after ? "Connection: close\r\n" : "") +
                     "\r\nok");
    if (close_after) return;
  }
}

}  // namespace testing_http
