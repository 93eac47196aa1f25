#pragma once

#include <string>
#include <string_view>

namespace logengine {

// Appends text to a log line with each carriage return written as \r and each line feed as
// \n, so that a record stays one line whatever bytes its message carries (an object name
// from outside, say); every other byte is copied as it is.
void AppendOneLine(std::string& line, std::string_view text);

}  // namespace logengine
