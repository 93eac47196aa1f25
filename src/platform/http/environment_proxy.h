#pragma once

#include <string>

#include "platform/http/url.h"

namespace platform::http {

// The proxy that HTTPS_PROXY / HTTP_PROXY (or their lower-case forms) name for target, or
// empty when NO_PROXY exempts it or it is a loopback host.
std::string EnvironmentProxy(const UrlParts& target);

}  // namespace platform::http
