#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace worker {

// Reads an HTTP date in the layout "Mon, 02 Jan 2006 15:04:05 GMT" as Unix seconds (UTC).
platform::Result<int64_t> parseGMTToUnix(std::string_view text);

// Unix seconds as an HTTP date in the layout parseGMTToUnix reads.
std::string FormatHTTPDate(int64_t unixSeconds);

}  // namespace worker
