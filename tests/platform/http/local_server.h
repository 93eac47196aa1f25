#pragma once

#include <httplib.h>

#include <atomic>
#include <mutex>
#include <functional>
#include <vector>
#include <string>
#include <thread>

namespace testing_http {

// A cpp-httplib server on 127.0.0.1.
class LocalServer {
 public:
  LocalServer() {
    server_.set_keep_alive_max_count(1000);
    port_ = server_.bind_to_any_port("127.0.0.1");
  }
  ~LocalServer() { Stop(); }

  httplib::Server& server() { return server_; }
  void Start() {
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void Stop() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

// Accepts connections on 127.0.0.1 and hands each to a handler on its own thread, for answers
// that must stall or break.
class RawServer {
 public:
  using Handler = std::function<void(int fd)>;
  explicit RawServer(Handler handler);
  ~RawServer();
  int port() const { return port_; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int Accepted() const { return accepted_; }

 private:
  Handler handler_;
  std::atomic<int> accepted_{0};
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread accept_thread_;
  std::mutex mu_;
  std::vector<std::thread> workers_;
  std::vector<int> fds_;
};

// Reads from fd until the end of a request head.
std::string ReadRequestHead(int fd);
void WriteAll(int fd, const std::string& data);
// Answers every body-less request on the connection with "ok" until the client closes it.
void ServeOk(int fd);

}  // namespace testing_http
