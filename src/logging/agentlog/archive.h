#pragma once

#include <string>

#include "platform/error.h"

namespace agentlog::logcore {

// Replaces the rotated backup at `name` by the gzip-compressed tar archive name + ".tar.gz"
// holding it as its one entry. The backup is removed only once the archive is complete; on
// failure ("Compress file: <step's error>\n") the backup stays and an incomplete archive
// is removed.
platform::Result<void> compressArchiveFile(const std::string& name);

}  // namespace agentlog::logcore
