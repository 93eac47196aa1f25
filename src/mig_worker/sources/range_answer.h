#pragma once

#include <cstdint>
#include <string_view>

#include "mig_worker/sources/data_source.h"
#include "platform/error.h"

namespace worker {

// Whether a source's answer carries the bytes a read request asked for. A whole read takes
// any answer; a ranged read needs a 206 whose Content-Range ("bytes first-last/total") names
// exactly that range of an object of objectLength bytes ("*" for an unknown total), or a 200
// when the range is the whole object. Anything else would put bytes of another offset, or of
// an object that changed length since it was looked at, into the part.
platform::Result<void> CheckRangeAnswer(int statusCode, std::string_view contentRange,
                                                      const YotUploadInfo& info, int64_t objectLength);

}  // namespace worker
