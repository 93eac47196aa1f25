#pragma once

#include <chrono>
#include <cstddef>

#include "platform/rpc/limits.h"

namespace platform::rpc {

// What the server grants peers that may not have shown any credential. A connection is not
// read while it has as many calls in flight, or as many bytes of calls (counted as they
// are held decoded) or of unsent replies, as its share allows; a connection that holds any
// of these bytes is not read either while all connections together hold the shared
// amount. So a peer that never reads its replies, or floods calls, stops being read
// instead of growing the process.
struct ServerLimits {
  // Open connections; 0: 1024, or half the process's descriptor limit where that is lower.
  // At the cap a new connection makes room as ConnectionTable describes, or is closed.
  size_t max_connections = 0;
  size_t max_request_bytes = kMaxRequestBytes;
  size_t max_calls_per_connection = 64;
  size_t max_call_bytes_per_connection = 4 * kMaxRequestBytes;
  size_t max_call_bytes = size_t{32} << 20;
  size_t max_reply_bytes_per_connection = size_t{4} << 20;
  size_t max_reply_bytes = size_t{64} << 20;
  // From accepting a connection to the end of its CONNECT head.
  std::chrono::milliseconds handshake_timeout{10'000};
  // How long a connection that has not called yet is in its grace: from its accept while
  // nothing of its head has arrived, and anew from the end of its handshake. A worker sends
  // its head at once, and its first call a reply's time later; past its grace a connection
  // makes room before those in theirs (see ConnectionTable). Short, so that a churn of
  // connections cannot hold the cap: at 6,000 a second, 100 ms of them fill 600 of 1024
  // places.
  std::chrono::milliseconds first_call_grace{100};
  // A trusted stream that has made no trusted call for this long may make room at the
  // cap: far longer than a worker waits between its calls (a fetch every
  // RPCFreeRequestInterval while it holds no task, a renewal every RenewTaskInterval while
  // it holds some).
  std::chrono::milliseconds idle_timeout{120'000};
  // From the first byte of a request to its last, while the server reads the connection.
  std::chrono::milliseconds message_timeout{30'000};
  // Threads that serve the connections and run the calls; 0: one per processor the
  // process may use, at least two.
  size_t threads = 0;
};

struct ServerStats {
  size_t connections = 0;
  size_t queued_reply_bytes = 0;
  size_t call_bytes = 0;
};

}  // namespace platform::rpc
