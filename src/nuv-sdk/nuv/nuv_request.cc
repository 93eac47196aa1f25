/*
 * Attaches bodies to a service request with their size headers, gives each request a lasting id,
 * and renders it for logs.
 */
#include "nuv-sdk/nuv/nuv_request.h"

#include "nuv-sdk/util/uuid.h"

namespace nuv {

void NuvRequest::SetBody(const nuv::Body& body) {
  http::Request::SetBody(body.Stream());
  SetLength(body.Size());
  // An empty body sets only the stream and length 0, with no hash or length header.
  if (body.Size() > 0) {
    SetHeader("Content-Md5", body.ContentMD5());
    SetHeader("Content-Length", std::to_string(body.Size()));
  }
}

void NuvRequest::BuildHttpRequest() {
  // The id is made once and then reused, so every retry of the request carries the same
  // x-nuv-request-id.
  if (request_id_.empty()) request_id_ = util::NewRequestId();
  SetHeader("x-nuv-request-id", request_id_);
}

std::string NuvRequest::String() const {
  std::string out = "requestId=" + request_id_;
  if (client_error_) return out + ", client error: " + client_error_->Message();
  return out + "\n" + http::Request::String();
}

}  // namespace nuv
