#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform::rpc {

// The HTTP exchange that turns a TCP connection into an RPC stream:
//   client: "CONNECT <path> HTTP/1.0\r\n\r\n"
//   server: "HTTP/1.0 200 Connected to Task RPC\r\n\r\n"
// The stream starts with the byte after the blank line that ends each head.

// The longest HTTP head either side reads.
inline constexpr size_t kMaxHeadBytes = 8192;

// Client side, on a blocking socket whose time-outs bound the wait. Returns the stream bytes
// that arrived with the answer; fails when the server answers anything but status 200.
Result<std::string> ClientHandshake(int fd, std::string_view path);

// Where the HTTP head in `bytes` ends (past its blank line), or npos while it has not.
size_t HeadEnd(std::string_view bytes);

// The server's answer to a request head: the success line for CONNECT at `path`, else an
// HTTP error, after which the connection is closed.
struct ConnectAnswer {
  std::string response;
  bool connected = false;
};
ConnectAnswer AnswerConnect(std::string_view head, std::string_view path);

}  // namespace platform::rpc
