/*
 * Defines the default user agent and the configuration's multi-line diagnostic text.
 */
#include "nuv-sdk/nuv/client_configuration.h"

#include "platform/sprintf.h"

namespace nuv {

// Built during static initialization; __VERSION__ is the compiler's version string, so the value
// differs between builds.
const std::string DEFAULT_USER_AGENT = std::string("nuv-sdk-core") + "/0.9.223" + "/gcc" + __VERSION__ + "/linux" + "/amd64";

std::string NuvClientConfiguration::String() const {
  // A null Credentials or Retry prints "<nil>" instead of being dereferenced.
  return platform::Sprintf(
      "NuvClientConfiguration [\n        Endpoint=%s;\n        ProxyUrl=%s;\n        Region=%s;\n        UserAgent=%s;\n"
      "        Credentials=%s;\n        SignOption=%s;\n        RetryPolicy=%s;\n        ConnectionTimeoutInMillis=%d;\n"
      "        RedirectDisabled=%t\n    ]",
      Endpoint, ProxyUrl, Region, UserAgent, Credentials ? Credentials->String() : std::string("<nil>"),
      SignOption.String(), Retry ? Retry->String() : std::string("<nil>"), ConnectionTimeoutInMillis, RedirectDisabled);
}

}  // namespace nuv
