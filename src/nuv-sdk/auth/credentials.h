/*
 * Declares the key pair with an optional session token, its masked description and the checked
 * constructors.
 */
#pragma once

#include <string>

#include "platform/error.h"

namespace nuv::auth {

struct NuvCredentials {
  std::string AccessKeyId;
  std::string SecretAccessKey;
  std::string SessionToken;  // empty for permanent keys

  // For diagnostics: every value masked.
  std::string String() const;
};

// Fails when either key is empty; the session token stays empty.
platform::Result<NuvCredentials> NewNuvCredentials(const std::string& ak, const std::string& sk);
platform::Result<NuvCredentials> NewSessionNuvCredentials(const std::string& ak, const std::string& sk,
                                                                        const std::string& token);

}  // namespace nuv::auth
