#pragma once

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "nuv-sdk/http/response.h"
#include "platform/error.h"

namespace nuv {

// How much of an error answer's body is read for its error document.
inline constexpr size_t kMaxErrorBodyBytes = 1 << 20;

// One service call's answer.
class NuvResponse {
 public:
  bool IsFail() const { return response_.StatusCode() >= 400; }
  int StatusCode() const { return status_code_; }
  const std::string& StatusText() const { return status_text_; }
  const std::string& RequestId() const { return request_id_; }
  const std::string& DebugId() const { return debug_id_; }
  // Present once a status of 400 or more has been parsed.
  const std::optional<platform::Error>& ServiceError() const { return service_error_; }
  std::chrono::nanoseconds ElapsedTime() const { return response_.ElapsedTime(); }
  const http::Response& HttpResponse() const { return response_; }
  void SetHttpResponse(http::Response response) { response_ = std::move(response); }

  std::string Header(const std::string& name) const { return response_.GetHeader(name); }
  std::map<std::string, std::string> Headers() const { return response_.GetHeaders(); }
  // The live body of an answer below 400; the caller reads and closes it.
  platform::http::ByteStream* Body() const { return response_.Body(); }

  // Takes status and ids from the answer; for a status of 400 or more reads the error
  // document (at most kMaxErrorBodyBytes), closes the body and fills ServiceError().
  void ParseResponse();

  // Decodes the first JSON value of the body and closes the body.
  platform::Result<nlohmann::json> ReadJsonBody();
  template <class T>
  platform::Result<void> ParseJsonBody(T& result) {
    auto json = ReadJsonBody();
    if (!json) return platform::Fail(json.error());
    try {
      json->get_to(result);
    } catch (const nlohmann::json::exception& e) {
      return platform::Fail(e.what());
    }
    return {};
  }

 private:
  int status_code_ = 0;
  std::string status_text_;
  std::string request_id_;
  std::string debug_id_;
  http::Response response_;
  std::optional<platform::Error> service_error_;
};

}  // namespace nuv
