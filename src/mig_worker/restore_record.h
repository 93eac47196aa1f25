#pragma once

#include <cstdint>
#include <string_view>

namespace worker {

// Whether the value of an object store's restore header describes a finished restore whose
// copy can still be read at nowUnix: ongoing-request="false", expiry-date="<HTTP date>" with
// the date still ahead.
bool isRestoreRecordUsable(std::string_view record, int64_t nowUnix);

}  // namespace worker
