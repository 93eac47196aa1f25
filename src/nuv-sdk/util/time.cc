/*
 * Gives the current Unix time and renders a count of seconds as a UTC timestamp through the chrono
 * calendar types.
 */
#include "nuv-sdk/util/time.h"

#include <chrono>

#include "platform/sprintf.h"

namespace nuv::util {

int64_t NowUTCSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string FormatISO8601Date(int64_t seconds) {
  using namespace std::chrono;
  const sys_seconds instant{std::chrono::seconds(seconds)};
  // floor, unlike truncation, keeps instants before the epoch right: -1 falls on the previous day
  // at 23:59:59.
  const sys_days day = floor<days>(instant);
  const year_month_day ymd(day);
  const hh_mm_ss<std::chrono::seconds> time(instant - day);
  const int year = static_cast<int>(ymd.year());
  const auto month = static_cast<unsigned>(ymd.month());
  const auto mday = static_cast<unsigned>(ymd.day());
  const auto hours = static_cast<unsigned>(time.hours().count());
  const auto minutes = static_cast<unsigned>(time.minutes().count());
  const auto secs = static_cast<unsigned>(time.seconds().count());
  // Years outside 0 to 9999 do not fit in four digits, so they go through the formatter.
  if (year < 0 || year > 9999) {
    return platform::Sprintf("%04d-%02d-%02dT%02d:%02d:%02dZ", year, month, mday, hours, minutes, secs);
  }
  // Every request is dated and signed with this text: digits written in place, no formatter.
  std::string text = "0000-00-00T00:00:00Z";
  // Writes value right to left into a fixed-width field: month 3 put at 5 makes positions 5 and 6
  // read 03.
  auto put = [&text](size_t at, unsigned value, size_t digits) {
    for (size_t i = digits; i-- > 0; value /= 10) text[at + i] = static_cast<char>('0' + value % 10);
  };
  put(0, static_cast<unsigned>(year), 4);
  put(5, month, 2);
  put(8, mday, 2);
  put(11, hours, 2);
  put(14, minutes, 2);
  put(17, secs, 2);
  return text;
}

}  // namespace nuv::util
