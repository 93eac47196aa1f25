#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace workerlog::strftime {

// Expands %Y %y %m %B %b %d %A %a %H %I %M %S %p %Z %z for the local time of `time`; a
// "%" before any other character is copied with it. Names the worker role's log backups.
std::string Format(std::string_view pattern, std::chrono::system_clock::time_point time);

}  // namespace workerlog::strftime
