#pragma once

#include <cstdint>
#include <string>

#include "mig_worker/data_source.h"
#include "platform/error.h"

namespace worker {

// Whether a source's answer to a ranged read carries the range asked for: a 206 whose
// Content-Range ("bytes first-last/total") names exactly that range, or a 200 when the range
// is the whole object of objectLength bytes. Anything else would put bytes of another offset
// into the part.
[[nodiscard]] platform::Result<void> CheckRangeAnswer(int statusCode, const std::string& contentRange,
                                                      const YotUploadInfo& info, int64_t objectLength);

}  // namespace worker
