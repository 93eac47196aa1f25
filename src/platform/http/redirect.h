#pragma once

#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/http/request.h"

namespace platform::http {

inline constexpr int kMaxRedirects = 10;

bool IsRedirectStatus(int status);

// The request that follows a redirect answer to sent, or nothing when the answer names no
// Location and is the final one. Credentials (Authorization and the request's
// credential_headers) stay behind when the scheme, host or port changes. A body that goes along must be rewound by the caller once the answer is drained.
Result<std::optional<Request>> FollowRedirect(const Request& sent, int status,
                                                            const std::string& location);

}  // namespace platform::http
