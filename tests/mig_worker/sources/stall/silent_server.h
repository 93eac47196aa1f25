#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace worker::testing {

// A TCP server on 127.0.0.1 that accepts every connection and never sends a byte: a source
// that has gone silent after taking the request.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();  // Stop()
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  // "http://127.0.0.1:<port>".
  std::string Endpoint() const;
  int Connections() const;
  // Stops accepting and closes every connection, which ends any request still waiting.
  void Stop();

 private:
  void Accept();

  int listen_fd_ = -1;
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<int> connections_;
  bool stopped_ = false;
  std::thread acceptor_;
};

}  // namespace worker::testing
