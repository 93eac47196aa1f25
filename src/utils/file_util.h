#pragma once

#include <string>

#include "platform/error.h"

namespace utils {

// True when the file information of the path can be read.
bool FileExists(const std::string& path);

// Removes the path when it exists; a missing path is no error.
[[nodiscard]] platform::Result<void> DeleteLocalFile(const std::string& path);

}  // namespace utils
