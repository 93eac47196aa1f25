/*
 * Reads and writes the fixed UTC date layouts that the signatures use.
 */
#include "sourcesdk/encoding.h"

#include <algorithm>
#include <cstdio>

#include "platform/ascii.h"
#include "platform/http_date.h"

namespace sourcesdk {

std::optional<std::time_t> ParseHttpDate(std::string_view text) {
  const std::string copy(text);
  char weekday[4] = {}, month[4] = {};
  std::tm tm{};
  int consumed = 0;
  // %n records how many characters were read, so the consumed check rejects any trailing text. The
  // weekday is read but never checked against the date.
  if (std::sscanf(copy.c_str(), "%3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d GMT%n", weekday,
                  &tm.tm_mday, month, &tm.tm_year, &tm.tm_hour, &tm.tm_min, &tm.tm_sec,
                  &consumed) != 7 ||
      static_cast<size_t>(consumed) != copy.size()) {
    return std::nullopt;
  }
  const auto m = std::ranges::find_if(platform::kHttpDateMonths,
                                      [&](std::string_view name) { return platform::EqualsIgnoreCase(name, month); });
  if (m == platform::kHttpDateMonths.end()) return std::nullopt;
  // tm_mon is the index of the match in kHttpDateMonths, counted from 0 as std::tm expects.
  tm.tm_mon = static_cast<int>(m - platform::kHttpDateMonths.begin());
  tm.tm_year -= 1900;
  // timegm reads the fields as UTC, so the local time zone has no effect.
  return timegm(&tm);
}

std::string FormatIso8601Basic(std::time_t unix_seconds) {
  std::tm tm{};
  gmtime_r(&unix_seconds, &tm);
  char buf[32];
  // The result is 16 characters, well inside the 32-byte buffer.
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

}  // namespace sourcesdk
