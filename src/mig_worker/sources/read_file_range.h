#pragma once

#include <cstdint>
#include <string>

#include "nuv-sdk/nuv/body.h"
#include "platform/error.h"

namespace worker {

// Exactly the inclusive byte range start..end of a local file, as a Body; end = start - 1
// gives an empty one.
platform::Result<nuv::Body> ReadFileRange(const std::string& path, int64_t start, int64_t end);

}  // namespace worker
