#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace platform {

// The fields that the object store returns with a failed call (HTTP status 400 or more).
struct ServiceErrorFields {
  std::string code;
  std::string message;
  std::string request_id;
  int status_code = 0;
};

// An error value: a message text, and for the SDK's two kinds of service-call errors
// (client errors and service errors) the kind and, for service errors, their fields.
// Callers that add context build a new plain Error with their own text.
class Error {
 public:
  enum class Kind { kPlain, kClient, kService };

  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  static Error Client(std::string message) {
    Error e(std::move(message));
    e.kind_ = Kind::kClient;
    return e;
  }
  static Error Service(ServiceErrorFields fields, std::string message) {
    Error e(std::move(message));
    e.kind_ = Kind::kService;
    e.service_ = std::move(fields);
    return e;
  }

  const std::string& Message() const { return message_; }
  Kind kind() const { return kind_; }
  bool IsClientError() const { return kind_ == Kind::kClient; }
  bool IsServiceError() const { return kind_ == Kind::kService; }
  // Present only for service errors.
  const std::optional<ServiceErrorFields>& ServiceFields() const { return service_; }

 private:
  std::string message_;
  Kind kind_ = Kind::kPlain;
  std::optional<ServiceErrorFields> service_;
};

template <class T>
using Result = std::expected<T, Error>;

// `return platform::Fail("text");` from any function returning Result<T>.
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }

}  // namespace platform
