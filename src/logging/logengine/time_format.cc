/*
 * Expands a time pattern: FormatTime scans it once and, at each "%", lets AppendField render the
 * next code from the LocalTime fields. Unknown codes and a trailing "%" are copied unchanged.
 * Names come from fixed English tables and are shortened to their first three letters.
 */
#include "logging/logengine/time_format.h"

#include <array>
#include <cstdlib>

namespace logengine {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<std::string_view, 7> kWeekdays = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Appends the field of `code`; false when `code` is none of the codes.
bool AppendField(char code, const LocalTime& t, std::string& out) {
  // Both names are looked up before the switch for every code, so month must be 1..12 and weekday
  // 0..6 even when the code is numeric.
  const auto month = kMonths[static_cast<std::size_t>(t.month - 1)];
  const auto weekday = kWeekdays[static_cast<std::size_t>(t.weekday)];
  switch (code) {
    case 'Y': AppendDigits(out, t.year, 4); return true;
    case 'y': AppendDigits(out, t.year % 100, 2); return true;
    case 'm': AppendDigits(out, t.month, 2); return true;
    case 'B': out += month; return true;
    case 'b': out += month.substr(0, 3); return true;
    case 'd': AppendDigits(out, t.day, 2); return true;
    case 'A': out += weekday; return true;
    case 'a': out += weekday.substr(0, 3); return true;
    case 'H': AppendDigits(out, t.hour, 2); return true;
    // Hour 0 gives 12 and hour 13 gives 01.
    case 'I': AppendDigits(out, t.hour % 12 == 0 ? 12 : t.hour % 12, 2); return true;
    case 'M': AppendDigits(out, t.minute, 2); return true;
    case 'S': AppendDigits(out, t.second, 2); return true;
    case 'p': out += t.hour < 12 ? "AM" : "PM"; return true;
    case 'Z': out += t.zone; return true;
    case 'z': {
      // An offset of -19800 seconds is 330 minutes, written "-0530".
      const long minutes = std::labs(t.utc_offset_seconds) / 60;
      out.push_back(t.utc_offset_seconds < 0 ? '-' : '+');
      AppendDigits(out, static_cast<int>(minutes / 60), 2);
      AppendDigits(out, static_cast<int>(minutes % 60), 2);
      return true;
    }
    default: return false;
  }
}

}  // namespace

std::string FormatTime(std::string_view pattern, const LocalTime& time) {
  std::string out;
  out.reserve(pattern.size() + 16);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // A known code consumes two characters. In "%%Y" the first "%" is copied as it is, and the
    // second then starts the year code.
    if (pattern[i] == '%' && i + 1 < pattern.size() && AppendField(pattern[i + 1], time, out)) {
      ++i;
      continue;
    }
    out.push_back(pattern[i]);
  }
  return out;
}

}  // namespace logengine
