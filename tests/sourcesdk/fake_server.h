#pragma once

// A cpp-httplib server on a free loopback port, for the source-client tests; it answers as
// the service would and lets the test check each request as it arrived.
#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

#include "platform/http/transport.h"

namespace sourcesdk::testing {

class FakeServer {
 public:
  FakeServer() : port_(server_.bind_to_any_port("127.0.0.1")) {}
  ~FakeServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  httplib::Server& server() { return server_; }
  // Starts answering; register the handlers first.
  void Start() {
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  int port() const { return port_; }
  std::string Authority() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_;
  std::thread thread_;
};

// A transport whose every new connection goes to 127.0.0.1, so requests addressed to a
// bucket's virtual host ("bkt.service.test:port") reach the fake.
inline std::shared_ptr<platform::http::Transport> LoopbackTransport() {
  auto transport = std::make_shared<platform::http::Transport>();
  transport->SetDialStep([](const std::string&, int) {
    return platform::Result<std::vector<std::string>>(std::vector<std::string>{"127.0.0.1"});
  });
  return transport;
}

}  // namespace sourcesdk::testing
