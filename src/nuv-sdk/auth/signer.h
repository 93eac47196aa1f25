#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "nuv-sdk/auth/credentials.h"
#include "nuv-sdk/auth/sign_options.h"
#include "nuv-sdk/http/request.h"

namespace nuv::auth {

class Signer {
 public:
  virtual ~Signer() = default;
  // Signs the request in place; without credentials it stays unsigned.
  virtual void Sign(http::Request& request, const NuvCredentials* credentials, const SignOptions& options) const = 0;
};

// The platform's request signature, version 1, in the "Authorization" header.
class NuvV1Signer final : public Signer {
 public:
  void Sign(http::Request& request, const NuvCredentials* credentials, const SignOptions& options) const override;
};

std::string getCanonicalURIPath(const std::string& path);
std::string getCanonicalQueryString(const std::map<std::string, std::string>& params);
// The canonical header lines and the sorted names that were signed.
std::pair<std::string, std::vector<std::string>> getCanonicalHeaders(const std::map<std::string, std::string>& headers,
                                                                     const std::set<std::string>& headersToSign);

}  // namespace nuv::auth
