#pragma once

#include <chrono>
#include <source_location>
#include <string>
#include <vector>

#include "nuv-sdk/util/log/levels.h"

namespace nuv::log {

// The items of a record line, in order; names other than these give nothing.
// "level" [DEBUG], "ltime" local time with microseconds, "time" local time, "location"
// file:line:function:, "msg" the message.
std::vector<std::string> DefaultLogFormat();

// The function name of a call site without scope, return type or parameters; "???" when the
// site is unknown.
std::string ShortFunctionName(const std::source_location& site);

// One record line: the items of `format` joined with single spaces.
std::string FormatRecord(const std::vector<std::string>& format, Level level,
                         std::chrono::system_clock::time_point time, const std::source_location& site,
                         const std::string& message);

}  // namespace nuv::log
