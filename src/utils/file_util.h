#pragma once

#include <string>

#include "platform/error.h"

namespace utils {

// True when the file information of the path can be read.
bool FileExists(const std::string& path);

// Removes the path when it exists; a missing path is no error.
platform::Result<void> DeleteLocalFile(const std::string& path);

// Creates path and its missing parents with mode 0755 (before the umask); an existing
// directory is no error, an existing file of another kind is.
platform::Result<void> MakeDirectories(const std::string& path);

// The path made absolute against the working directory and cleaned lexically, so a message
// about a relative setting says where it was looked for; an empty path, or one that cannot be
// made absolute, is returned as it is.
std::string AbsolutePath(const std::string& path);

}  // namespace utils
