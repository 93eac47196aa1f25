#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/http/headers.h"
#include "platform/http/stream.h"

namespace platform::http {

// The head of an answer and its body, which streams as it arrives. Destroying the response
// closes the body; the connection goes back to the pool once the body has ended, which closing
// waits a little for when the rest of a short body is still on its way.
struct Response {
  int status_code = 0;
  std::string status_text;  // "200 OK"
  std::string protocol;     // "HTTP/1.1", "HTTP/2"
  Headers headers;
  int64_t content_length = -1;  // -1 when the answer does not state it
  std::unique_ptr<ByteStream> body;
  // The request was written more than once: a held connection turned out dead and the
  // request went out again on a fresh one, so the peer may have taken it before.
  bool sent_again = false;

  Response() = default;
  Response(Response&&) = default;
  Response& operator=(Response&&) = default;
  ~Response() {
    if (body) body->Close();
  }
};

}  // namespace platform::http
