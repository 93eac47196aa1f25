#pragma once

#include <string>
#include <string_view>

namespace cfgfile {

// The text of a scanned subsection name or value: quotes dropped, escapes replaced, line
// continuations removed. The literal must have passed the scanner without errors.
std::string unquote(std::string_view literal);

}  // namespace cfgfile
