#pragma once

#include <array>
#include <string_view>

namespace logengine {

// A filter accepts a record whose level is at or above its own.
enum LevelType : int {
  FINEST = 0,
  FINE = 1,
  DEBUG = 2,
  TRACE = 3,
  INFO = 4,
  WARNING = 5,
  ERROR = 6,
  CRITICAL = 7,
};

// The four-letter names printed in log lines, indexed by level.
inline constexpr std::array<std::string_view, 8> levelStrings = {
    "FNST", "FINE", "DEBG", "TRAC", "INFO", "WARN", "EROR", "CRIT"};

inline std::string_view String(LevelType level) {
  if (level < FINEST || level > CRITICAL) return "UNKNOWN";
  return levelStrings[static_cast<std::size_t>(level)];
}

}  // namespace logengine
