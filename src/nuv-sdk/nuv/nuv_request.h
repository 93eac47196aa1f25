#pragma once

#include <optional>
#include <string>

#include "nuv-sdk/http/request.h"
#include "nuv-sdk/nuv/body.h"
#include "platform/error.h"

namespace nuv {

// One service call's request: the HTTP-level request, its id and, when an argument was refused
// before sending, that client error (such a request is never sent).
class NuvRequest : public http::Request {
 public:
  const std::string& RequestId() const { return request_id_; }
  void SetRequestId(std::string id) { request_id_ = std::move(id); }
  const std::optional<platform::Error>& ClientError() const { return client_error_; }
  void SetClientError(platform::Error error) { client_error_ = std::move(error); }

  // Takes the body's stream and size; a non-empty body also sets "Content-Md5" and
  // "Content-Length".
  void SetBody(const nuv::Body& body);
  using http::Request::SetBody;

  // Gives the request an id when it has none and sets "x-nuv-request-id".
  void BuildHttpRequest();
  std::string String() const;

 private:
  std::string request_id_;
  std::optional<platform::Error> client_error_;
};

}  // namespace nuv
