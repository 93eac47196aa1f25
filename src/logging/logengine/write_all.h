#pragma once

#include <string_view>

namespace logengine {

// Writes the whole text to the descriptor, resuming after partial writes; false on error
// (errno tells why).
bool WriteAll(int fd, std::string_view text);

}  // namespace logengine
