/*
 * Converts between system_clock time points and whole Unix seconds, breaks a time into local
 * calendar fields with localtime_r, finds the next local midnight or full local hour, and
 * zero-pads decimal numbers. ToLocal and both boundary functions share the LocalTm helper, and the
 * millisecond field is what remains after flooring to whole seconds.
 */
#include "logging/logengine/local_time.h"

#include <ctime>

namespace logengine {
namespace {

std::tm LocalTm(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

}  // namespace

std::int64_t UnixSeconds(std::chrono::system_clock::time_point t) {
  // floor rounds towards the past, so half a second before the epoch gives -1, not 0.
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

std::chrono::system_clock::time_point FromUnixSeconds(std::int64_t seconds) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

LocalTime ToLocal(std::chrono::system_clock::time_point t) {
  const std::int64_t seconds = UnixSeconds(t);
  const std::tm tm = LocalTm(seconds);
  LocalTime local;
  local.year = tm.tm_year + 1900;
  local.month = tm.tm_mon + 1;
  local.day = tm.tm_mday;
  local.hour = tm.tm_hour;
  local.minute = tm.tm_min;
  local.second = tm.tm_sec;
  local.weekday = tm.tm_wday;
  // Because the seconds were floored, this remainder always lies in 0 to 999: half a second before
  // the epoch is -1 s plus 500 ms.
  local.millisecond = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(t - FromUnixSeconds(seconds)).count());
  local.utc_offset_seconds = tm.tm_gmtoff;
  local.zone = tm.tm_zone != nullptr ? tm.tm_zone : "";
  return local;
}

std::int64_t NextLocalMidnight(std::int64_t unix_seconds) {
  std::tm tm = LocalTm(unix_seconds);
  tm.tm_hour = 0;
  tm.tm_min = 0;
  tm.tm_sec = 0;
  // A day past the month's end, such as January 32, is normalised by mktime to February 1.
  tm.tm_mday += 1;
  // -1 lets mktime decide whether daylight saving is in force on the new date instead of reusing
  // today's flag.
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

std::int64_t NextLocalHour(std::int64_t unix_seconds) {
  // Counting from the zone offset in force keeps zones with half-hour offsets right.
  const std::int64_t offset = LocalTm(unix_seconds).tm_gmtoff;
  const std::int64_t local = unix_seconds + offset;
  // The double modulo keeps the result non-negative for negative local times. For offset 19800 and
  // unix_seconds 0, local is 19800 and into_hour is 1800, so the result is 1800. A time exactly on
  // the hour yields the following hour.
  const std::int64_t into_hour = ((local % 3600) + 3600) % 3600;
  return unix_seconds - into_hour + 3600;
}

void AppendDigits(std::string& out, int value, int width) {
  if (value < 0) {
    out.push_back('-');
    // The width counts digits only, so -5 with width 2 gives "-05".
    value = -value;
  }
  const std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out += digits;
}

}  // namespace logengine
