#pragma once

#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>

#include <atomic>
#include <chrono>
#include <semaphore>
#include <string>
#include <thread>

#include "tests/platform/http/local_server.h"

namespace testing_http {

// What the server does on its first connection around the first answer it gives there.
struct Misbehaviour {
  std::string first_answer = {};  // in place of the first answer; empty: the usual one
  std::string with_answer = {};   // written in the same send as that answer
  std::string when_idle = {};     // written once told that the connection waits idle
  bool hang_up = false;           // then the write side is shut
};

// Answers "GET /<name>" with the body <name>, on every connection, and misbehaves once on the
// first one: for answers that arrive unasked on a connection the client keeps for reuse.
class StaleBytesServer {
 public:
  explicit StaleBytesServer(Misbehaviour misbehaviour)
      : misbehaviour_(std::move(misbehaviour)), server_([this](int fd) { Serve(fd); }) {}
  ~StaleBytesServer() { go_.release(); }  // a handler still waiting is let go

  std::string Url(const std::string& path) const { return server_.Url(path); }
  int port() const { return server_.port(); }
  int Accepted() const { return server_.Accepted(); }

  // Has the first connection do its idle misbehaviour; true once the client's end has taken
  // every byte of it (and the hang-up), so that they wait unread in the client's socket.
  bool StirIdleConnection() {
    go_.release();
    return done_.try_acquire_for(std::chrono::seconds(5));
  }

 private:
  static std::string NameOf(const std::string& head) {
    const size_t start = head.find(" /");
    const size_t end = head.find(' ', start + 2);
    return start == std::string::npos || end == std::string::npos ? "" : head.substr(start + 2, end - start - 2);
  }

  static std::string Answer(const std::string& name) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(name.size()) + "\r\n\r\n" + name;
  }

  // Waits until the peer has acknowledged all sent (the FIN included, when shut), i.e. until
  // it sits in the client's receive queue.
  static bool WaitUntilAcknowledged(int fd, bool shut) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
      int unacknowledged = 0;
      tcp_info info{};
      socklen_t len = sizeof info;
      if (ioctl(fd, SIOCOUTQ, &unacknowledged) != 0 || getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) {
        return false;
      }
      if (unacknowledged == 0 && (!shut || info.tcpi_state == TCP_FIN_WAIT2)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  void Serve(int fd) {
    bool misbehave = !first_taken_.exchange(true);
    for (;;) {
      const std::string head = ReadRequestHead(fd);
      if (head.find("\r\n\r\n") == std::string::npos) return;
      const std::string answer = Answer(NameOf(head));
      if (!misbehave) {
        WriteAll(fd, answer);
        continue;
      }
      misbehave = false;
      WriteAll(fd, (misbehaviour_.first_answer.empty() ? answer : misbehaviour_.first_answer) +
                       misbehaviour_.with_answer);
      if (!go_.try_acquire_for(std::chrono::seconds(5))) return;
      WriteAll(fd, misbehaviour_.when_idle);
      if (misbehaviour_.hang_up) shutdown(fd, SHUT_WR);
      if (WaitUntilAcknowledged(fd, misbehaviour_.hang_up)) done_.release();
    }
  }

  const Misbehaviour misbehaviour_;
  std::atomic<bool> first_taken_{false};
  std::binary_semaphore go_{0};
  std::binary_semaphore done_{0};
  RawServer server_;  // last: its handlers are joined before the rest goes
};

}  // namespace testing_http
