#pragma once

#include <string>
#include <string_view>

#include "common/task_info.h"
#include "platform/error.h"

namespace worker {

// The lexical shortest form of a slash-separated path: repeated slashes and "." elements
// removed, ".." elements resolved against what precedes them; "" becomes ".".
std::string CleanPath(std::string_view path);

// A local path (the "source" or "destination" side's) holds no NUL byte.
platform::Result<void> CheckLocalPathHasNoNul(const char* side, const std::string& path);

// A local destination path (DstObjectName: the destination prefix joined with the source name
// without its source prefix) must lie below the prefix: it begins with the prefix and "/",
// the rest holds no ".." element and names something other than the prefix itself, and no
// byte of it is NUL.
platform::Result<void> CheckFileSystemDestination(const common::TaskInfo& taskInfo);

}  // namespace worker
