/*
 * Formats Unix seconds as an HTTP date in UTC through std::chrono calendar types, taking the names
 * from the fixed English tables.
 */
#include "platform/http_date.h"

#include <chrono>

#include "platform/sprintf.h"

namespace platform {

std::string FormatHttpDate(int64_t unix_seconds) {
  using namespace std::chrono;
  const sys_seconds at{seconds{unix_seconds}};
  // floor, not truncation, keeps the time of day between 0 and 86399 s before 1970: -1 gives Wed,
  // 31 Dec 1969 23:59:59.
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{at - day};
  // c_encoding counts Sunday as 0, which matches the order of the weekday table.
  const weekday wd{day};
  return Sprintf("%s, %02d %s %04d %02d:%02d:%02d GMT", kHttpDateWeekdays[wd.c_encoding()],
                 static_cast<unsigned>(date.day()), kHttpDateMonths[static_cast<unsigned>(date.month()) - 1],
                 static_cast<int>(date.year()), time.hours().count(), time.minutes().count(), time.seconds().count());
}

}  // namespace platform
