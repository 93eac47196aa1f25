#pragma once

#include <cstdint>
#include <string>

#include "nuv-sdk/services/yot/client.h"

namespace worker {

// Whether the stored object exists with objectSize bytes and, unless `etag` is empty, that
// ETag; a failed head counts as not.
bool checkMigrationResult(nuv::yot::Client& client, const std::string& bucket, const std::string& object,
                          int64_t objectSize, uint32_t logID, const std::string& etag = "");

}  // namespace worker
