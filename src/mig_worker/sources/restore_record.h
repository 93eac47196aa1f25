#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace worker {

// The pieces of a restore header's value between its double quotes, in order: the fourth
// is the expiry date.
std::vector<std::string_view> splitRestoreRecord(std::string_view record);

// Whether the value of an object store's restore header describes a finished restore whose
// copy can still be read at nowUnix: ongoing-request="false", expiry-date="<HTTP date>" with
// the date still ahead.
bool isRestoreRecordUsable(std::string_view record, int64_t nowUnix);

}  // namespace worker
