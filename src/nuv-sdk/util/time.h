#pragma once

#include <cstdint>
#include <string>

namespace nuv::util {

// The current Unix time in whole seconds.
int64_t NowUTCSeconds();
// The instant in UTC as YYYY-MM-DDThh:mm:ssZ.
std::string FormatISO8601Date(int64_t seconds);

}  // namespace nuv::util
