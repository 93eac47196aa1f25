#pragma once

#include <string>

#include "platform/error.h"

namespace nuv {

// The two error kinds of service calls are platform::Error values of kind kClient
// (NuvClientError: the call failed on the client side) and kService (NuvServiceError: the
// service answered with a status of 400 or more, its fields in ServiceFields()).
using NuvError = platform::Error;

platform::Error NewNuvClientError(std::string message);
// Message(): "[Code: c; Message: m; RequestId: r]".
platform::Error NewNuvServiceError(std::string code, std::string message, std::string requestId, int statusCode);
platform::Error NewNuvServiceError(platform::ServiceErrorFields fields);

}  // namespace nuv
