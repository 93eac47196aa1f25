#pragma once

#include "nuv-sdk/http/request.h"
#include "nuv-sdk/http/response.h"
#include "platform/error.h"
#include "platform/http/transport.h"

namespace nuv::http {

struct ClientConfig {
  // Not a property of the pool: each request carries its own client's switch.
  bool RedirectDisabled = false;
};

inline constexpr int defaultMaxIdleConnsPerHost = 500;
inline constexpr std::chrono::seconds defaultResponseHeaderTimeout{60};
inline constexpr std::chrono::seconds defaultDialTimeout{30};
inline constexpr std::chrono::seconds defaultSmallInterval{600};

// Creates the process-wide pool on the first call; later calls change nothing.
void InitClient(const ClientConfig& config);

// The process-wide pool (created on first use), never destroyed.
platform::http::Transport& SharedTransport();

// Sends one request over the process-wide pool. A status of 400 or more is no error here.
// The caller has refused header names and values that platform::http::IsValidHeaderName and
// IsValidHeaderValue refuse (the request client does before every attempt).
platform::Result<Response> Execute(Request& request);

// The path as it goes on the wire: bytes outside A-Z a-z 0-9 - _ . ~ $ & + , / : ; = @ escaped,
// an empty path as "/".
std::string EscapePath(const std::string& path);

}  // namespace nuv::http
