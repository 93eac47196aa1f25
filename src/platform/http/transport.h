#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace platform::http {

// Given the host and port a NEW connection goes to (the proxy's, when there is one), returns
// the IP addresses that connection may use, in the order to try them, or an error that fails
// the request with its text. Connections can reach no other address.
using DialStep = std::function<platform::Result<std::vector<std::string>>(const std::string& host, int port)>;

// Resolves host with the system's resolver (an IP literal gives itself); the port plays no part.
platform::Result<std::vector<std::string>> ResolveWithSystem(const std::string& host, int port);

// Settings fixed for the life of a transport. Durations of 0 mean "no limit".
struct TransportOptions {
  int max_idle_conns = 0;           // all hosts together; 0: no limit
  int max_idle_conns_per_host = 2;  // 0 or less: 2
  std::chrono::milliseconds idle_conn_timeout{0};
  std::chrono::milliseconds connect_timeout{30000};
  // Added to connect_timeout for https connections (the handshake runs inside the connect).
  std::chrono::milliseconds tls_handshake_timeout{0};
  // From the end of sending the request until the head of the answer has arrived.
  std::chrono::milliseconds response_header_timeout{0};
  // Longest wait for one read or write to move a byte while the transfer is being driven.
  std::chrono::milliseconds no_progress_timeout{0};
  std::chrono::milliseconds tcp_keepalive_period{30000};  // 0: TCP keep-alive off
  bool keep_alive = true;                                 // false: one request per connection
  bool insecure_skip_verify = false;
  bool http2 = true;  // HTTP/2 where TLS offers it
  // Requests without a proxy of their own use HTTP_PROXY / HTTPS_PROXY / NO_PROXY.
  bool proxy_from_environment = false;
};

class Pool;

// A pool of connection slots shared by any number of threads. Each slot holds at most one
// live connection, keyed by scheme, host, port and proxy; a request checks one out and the
// slot returns to the pool when the answer body is finished or closed.
class Transport {
 public:
  // `clock` keeps the requests' timeouts, the idle timeout and the slots' timers; it outlives
  // the transport.
  explicit Transport(TransportOptions options = {}, const platform::Clock& clock = platform::SystemClock());
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Sends the request and returns once the head of the final answer has arrived. A status of
  // 400 or more is no error here. A request refused before any of it was sent (a URL, proxy,
  // header or body it cannot be sent with) fails with an error of kind kClient; every other
  // failure is a plain error.
  platform::Result<Response> RoundTrip(const Request& request);

  // Closes every idle connection; requests in flight keep theirs.
  void CloseIdleConnections();

  // Replaces the step that picks the addresses of new connections (default ResolveWithSystem).
  void SetDialStep(DialStep step);
  DialStep GetDialStep() const;

  const TransportOptions& Options() const;
  // Idle connections held right now, and the bytes they keep for answer bodies (for
  // diagnostics and tests).
  int IdleConnectionCount() const;
  size_t IdleBodyBufferBytes() const;

 private:
  std::shared_ptr<Pool> pool_;
};

}  // namespace platform::http
