#pragma once

#include <string_view>

namespace logengine {

// Writes the whole text to the descriptor, resuming after partial writes; false on error
// (errno tells why). A regular file gets all of the text or none of it: what a failing write
// (a full disk) got in is cut off again, so that no half line is left for the next one to be
// glued to.
bool WriteAll(int fd, std::string_view text);

}  // namespace logengine
