/*
 * Builds the two error kinds: client errors from a message, and service errors whose text is
 * assembled from their fields.
 */
#include "nuv-sdk/nuv/nuv_error.h"

namespace nuv {

platform::Error NewNuvClientError(std::string message) { return platform::Error::Client(std::move(message)); }

platform::Error NewNuvServiceError(platform::ServiceErrorFields fields) {
  // Code "AccessDenied", message "denied" and request id "r1" give "[Code: AccessDenied; Message:
  // denied; RequestId: r1]"; the status code is kept in the fields but not in the text.
  std::string text = "[Code: " + fields.code + "; Message: " + fields.message + "; RequestId: " + fields.request_id + "]";
  return platform::Error::Service(std::move(fields), std::move(text));
}

platform::Error NewNuvServiceError(std::string code, std::string message, std::string requestId, int statusCode) {
  return NewNuvServiceError(
      platform::ServiceErrorFields{std::move(code), std::move(message), std::move(requestId), statusCode});
}

}  // namespace nuv
