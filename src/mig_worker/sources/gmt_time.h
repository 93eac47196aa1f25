#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/http_date.h"

namespace worker {

// Reads an HTTP date in the layout "Mon, 02 Jan 2006 15:04:05 GMT" (platform::FormatHttpDate's) as
// Unix seconds (UTC).
platform::Result<int64_t> parseGMTToUnix(std::string_view text);

}  // namespace worker
