#pragma once

#include <cstdint>
#include <string_view>

#include "platform/http/headers.h"

namespace worker {

// User metadata is not carried over to the destination; each header longer than the prefix
// that begins with it (any case) is logged at DEBUG as
// "[logid:%d] resource user meta <name>: <prefix><value>".
void logUserMetaHeaders(uint32_t logID, const platform::http::Headers& headers, std::string_view prefix);

}  // namespace worker
