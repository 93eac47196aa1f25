#pragma once

#include <string>

#include "platform/error.h"

namespace utils {

// True when the file information of the path can be read.
bool FileExists(const std::string& path);

// Removes the path when it exists; a missing path is no error.
[[nodiscard]] platform::Result<void> DeleteLocalFile(const std::string& path);

// Creates path and its missing parents with mode 0755 (before the umask); an existing
// directory is no error, an existing file of another kind is.
[[nodiscard]] platform::Result<void> MakeDirectories(const std::string& path);

}  // namespace utils
