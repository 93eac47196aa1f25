#pragma once

#include <string_view>

namespace cfgfile::internal {

// Stops the program: a caller broke a rule of the reader's interfaces, which no input file
// can cause.
[[noreturn]] void ProgrammingError(std::string_view what);

}  // namespace cfgfile::internal
