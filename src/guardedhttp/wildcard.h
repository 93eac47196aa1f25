#pragma once

#include <string_view>

namespace guardedhttp {

// True when `pattern` matches the whole of `text`, where "*" matches any run of bytes (the
// empty run included) and every other byte matches itself, case counting.
bool MatchStringWithWildcard(std::string_view text, std::string_view pattern);

}  // namespace guardedhttp
