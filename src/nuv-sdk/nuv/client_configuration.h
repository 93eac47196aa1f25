#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "nuv-sdk/auth/credentials.h"
#include "nuv-sdk/auth/sign_options.h"
#include "nuv-sdk/nuv/retry_policy.h"

namespace nuv {

inline constexpr int64_t DEFAULT_CONNECTION_TIMEOUT_IN_MILLIS = 1200000;
inline constexpr int64_t DEFAULT_WARN_LOG_TIMEOUT_IN_MILLS = 5000;
// "nuv-sdk-core/0.9.223/<compiler version>/linux/amd64".
extern const std::string DEFAULT_USER_AGENT;

// The settings of one client. Shared by many threads once the client is in use, and then
// only read; Credentials may be replaced before that.
struct NuvClientConfiguration {
  std::string Endpoint;  // with or without "http://" / "https://"
  std::string ProxyUrl;
  std::string Region = "bj";
  std::string UserAgent = DEFAULT_USER_AGENT;
  std::shared_ptr<auth::NuvCredentials> Credentials;  // null: requests go unsigned
  auth::SignOptions SignOption = auth::DefaultSignOptions();
  std::shared_ptr<RetryPolicy> Retry = DEFAULT_RETRY_POLICY;
  int64_t ConnectionTimeoutInMillis = DEFAULT_CONNECTION_TIMEOUT_IN_MILLIS;
  bool CnameEnabled = false;
  std::string BackupEndpoint;
  bool RedirectDisabled = false;

  // For diagnostics; credentials masked.
  std::string String() const;
};

}  // namespace nuv
