#pragma once

#include <string>
#include <string_view>

#include "logging/logengine/local_time.h"

namespace logengine {

// Expands the strftime-style codes %Y %y %m %B %b %d %A %a %H %I %M %S %p %Z %z in
// `pattern`; a "%" before any other character is copied with that character.
std::string FormatTime(std::string_view pattern, const LocalTime& time);

}  // namespace logengine
