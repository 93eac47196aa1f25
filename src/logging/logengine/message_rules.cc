/*
 * Counts printf-style conversions so that a message rule can compare them with the number of
 * arguments.
 */
#include "logging/logengine/message_rules.h"

#include <algorithm>

namespace logengine {

std::size_t CountConversions(std::string_view format) {
  std::size_t pairs = 0;
  for (std::size_t at = format.find("%%"); at != std::string_view::npos;
       at = format.find("%%", at + 2)) {
    ++pairs;
  }
  // "%d%%" has three signs and one pair, so 3 - 2 = 1.
  return static_cast<std::size_t>(std::ranges::count(format, '%')) - 2 * pairs;
}

}  // namespace logengine
