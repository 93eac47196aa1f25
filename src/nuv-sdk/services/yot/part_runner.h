#pragma once

#include <cstdint>
#include <functional>

#include "platform/error.h"

namespace nuv::yot {

// Runs part(0) .. part(count - 1) in order of index on at most maxParallel threads (at least
// one). After the first failure no further part starts; the call returns once every started
// part has ended, with that first failure. A part that throws fails with
// "parallelPartUpload panic".
platform::Result<void> runParts(int64_t count, int64_t maxParallel,
                                              const std::function<platform::Result<void>(int64_t index)>& part);

}  // namespace nuv::yot
