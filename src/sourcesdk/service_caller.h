#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/http/response.h"
#include "platform/http/transport.h"
#include "sourcesdk/request.h"

namespace sourcesdk {

// Sends one signed request of a source client over the shared transport and turns an answer
// outside 2xx into a service error built from the answer's code, message and request id.
// Error texts never carry the request's headers or query, nor the client's keys.
class ServiceCaller {
 public:
  // service: the name that opens error texts ("s3"); request_id_header: where the service
  // puts its request id when the answer has no body (a HEAD); secrets: texts masked out of
  // anything the service echoes back.
  ServiceCaller(std::shared_ptr<platform::http::Transport> transport, std::string service,
                std::string request_id_header, std::vector<std::string> secrets);

  // what names the call in error texts, e.g. "head object bucket/key".
  platform::Result<platform::http::Response> Send(const Request& request,
                                                                std::string_view what) const;
  // Send, then the whole body of the 2xx answer (at most max_bytes).
  platform::Result<std::string> SendAndRead(const Request& request,
                                                          std::string_view what,
                                                          size_t max_bytes = 1 << 20) const;

 private:
  platform::Error ServiceError(platform::http::Response& response, std::string_view what) const;
  std::string Mask(std::string text) const;

  std::shared_ptr<platform::http::Transport> transport_;
  std::string service_;
  std::string request_id_header_;
  std::vector<std::string> secrets_;
};

// Reads a stream to its end; fails once it holds more than max_bytes.
platform::Result<std::string> ReadAll(platform::http::ByteStream& stream,
                                                    size_t max_bytes);

}  // namespace sourcesdk
