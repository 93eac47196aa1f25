#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/stream.h"

namespace platform::http {

// One HTTP request as the transport sends it.
struct Request {
  std::string method = "GET";
  // Absolute http or https URL, path and query already escaped for the wire.
  std::string url;
  // Sent in this order, names as given. A "Content-Length" entry is never sent: the length
  // line comes from content_length.
  std::vector<std::pair<std::string, std::string>> headers;
  // Set by a caller that has already refused every name and value IsValidHeaderName and
  // IsValidHeaderValue refuse: the transport then does not check them a second time.
  bool headers_checked = false;
  // Not owned; must outlive the exchange. Rewound for a followed 307/308 redirect.
  ByteStream* body = nullptr;
  // > 0: exactly that many bytes of body; < 0: body sent chunked; 0: no body is sent.
  int64_t content_length = 0;
  // Bounds the whole exchange, until the answer body is read to its end or closed; 0: none.
  std::chrono::milliseconds timeout{0};
  // Proxy URL for this request only; empty: direct (or the environment's, when the
  // transport was told to take it from there).
  std::string proxy;
  // Follow redirects (at most 10, http and https only) instead of returning them.
  bool follow_redirects = false;
  // The sender's own credential headers, beside Authorization: a followed redirect to another
  // scheme, host or port leaves them behind as it does Authorization. Not owned.
  std::span<const std::string_view> credential_headers;
  // The sender's stop: once requested, nothing of the request goes out any more, neither a
  // redirect's request nor a resend on a fresh connection (libcurl makes one by itself when a
  // held connection turns out dead). What went out before stands and its answer is read.
  std::stop_token stop;
};

}  // namespace platform::http
