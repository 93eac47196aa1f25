#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform::rpc {

// The HTTP exchange that turns a TCP connection into an RPC stream:
//   client: "CONNECT <path> HTTP/1.0\r\n\r\n"
//   server: "HTTP/1.0 200 Connected to Task RPC\r\n\r\n"
// Each side returns the bytes that arrived after the HTTP head: the start of the stream.

// Client side. Fails when the server answers anything but status 200.
[[nodiscard]] Result<std::string> ClientHandshake(int fd, std::string_view path);

// Server side. Answers any other method or path with an HTTP error and fails, and the
// caller closes the connection.
[[nodiscard]] Result<std::string> ServerHandshake(int fd, std::string_view path);

}  // namespace platform::rpc
