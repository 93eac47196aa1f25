/*
 * Copies text into a line, escaping each carriage return and line feed as it is found.
 */
#include "logging/logengine/one_line.h"

namespace logengine {

void AppendOneLine(std::string& line, std::string_view text) {
  std::size_t start = 0;
  for (std::size_t at = text.find_first_of("\r\n"); at != std::string_view::npos;
       at = text.find_first_of("\r\n", start)) {
    line.append(text.substr(start, at - start)).append(text[at] == '\r' ? "\\r" : "\\n");
    // A CRLF becomes two escapes, \r then \n, since each byte is handled alone.
    start = at + 1;
  }
  line.append(text.substr(start));
}

}  // namespace logengine
