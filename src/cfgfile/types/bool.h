#pragma once

#include <string_view>

#include "platform/error.h"

namespace cfgfile::types {

// "true", "yes", "on", "1" and "false", "no", "off", "0", in any letter case.
platform::Result<bool> ParseBool(std::string_view text);

}  // namespace cfgfile::types
