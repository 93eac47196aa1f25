#pragma once

#include <chrono>
#include <map>
#include <string>

#include "platform/http/response.h"

namespace nuv::http {

// The platform's answer and the time from just before the send until its head arrived.
class Response {
 public:
  Response() = default;
  Response(platform::http::Response response, std::chrono::nanoseconds elapsed)
      : response_(std::move(response)), elapsed_(elapsed) {}

  int StatusCode() const { return response_.status_code; }
  const std::string& StatusText() const { return response_.status_text; }
  const std::string& Protocol() const { return response_.protocol; }
  int64_t ContentLength() const { return response_.content_length; }
  // The live body; null for an empty record.
  platform::http::ByteStream* Body() const { return response_.body.get(); }
  std::chrono::nanoseconds ElapsedTime() const { return elapsed_; }
  const platform::http::Response& HttpResponse() const { return response_; }
  void SetHttpResponse(platform::http::Response response) { response_ = std::move(response); }

  // First value of the header, the name matched without regard to case.
  std::string GetHeader(const std::string& name) const { return response_.headers.Get(name); }
  // Each header name in canonical form ("Content-Length", "Etag") to its first value.
  std::map<std::string, std::string> GetHeaders() const;

 private:
  platform::http::Response response_;
  std::chrono::nanoseconds elapsed_{0};
};

// "x-nuv-request-id" -> "X-Nuv-Request-Id".
std::string CanonicalHeaderName(const std::string& name);

}  // namespace nuv::http
