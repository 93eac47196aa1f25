#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "nuv-sdk/auth/signer.h"
#include "nuv-sdk/nuv/client_configuration.h"
#include "platform/error.h"

namespace nuv::yot::api {

// A URL that performs `method` ("GET" when empty) on the object with the configuration's
// credentials, signed in its query and valid for `expire` seconds (0: the configured
// validity). Refuses an empty object name, and an endpoint or bucket that is no host name.
platform::Result<std::string> GeneratePresignedUrlInternal(
    const NuvClientConfiguration& config, const auth::Signer& signer, const std::string& bucket,
    const std::string& object, int64_t expire, const std::map<std::string, std::string>* headers,
    const std::string& method, const std::map<std::string, std::string>* params, bool pathStyle);

}  // namespace nuv::yot::api
