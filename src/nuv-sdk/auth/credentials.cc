/*
 * Builds and describes the SDK's access credentials. Both constructors refuse empty inputs; the
 * session variant checks the token first and then builds the permanent keys, so an empty token is
 * reported even when the keys are empty too.
 */
#include "nuv-sdk/auth/credentials.h"

#include "nuv-sdk/http/request.h"

namespace nuv::auth {

std::string NuvCredentials::String() const {
  std::string out = std::string("ak: ") + http::kMask + ", sk: " + http::kMask;
  // Whether a token is present shows; its value never does.
  if (!SessionToken.empty()) out += std::string(", sessionToken: ") + http::kMask;
  return out;
}

platform::Result<NuvCredentials> NewNuvCredentials(const std::string& ak, const std::string& sk) {
  if (ak.empty()) return platform::Fail("accessKeyId should not be empty");
  if (sk.empty()) return platform::Fail("secretKey should not be empty");
  return NuvCredentials{ak, sk, ""};
}

platform::Result<NuvCredentials> NewSessionNuvCredentials(const std::string& ak, const std::string& sk,
                                                          const std::string& token) {
  if (token.empty()) return platform::Fail("sessionToken should not be empty");
  auto credentials = NewNuvCredentials(ak, sk);
  if (!credentials) return credentials;
  credentials->SessionToken = token;
  return credentials;
}

}  // namespace nuv::auth
