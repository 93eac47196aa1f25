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
  const sys_days day = floor<days>(instant);
  const year_month_day ymd(day);
  const hh_mm_ss<std::chrono::seconds> time(instant - day);
  return platform::Sprintf("%04d-%02d-%02dT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                           static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                           time.hours().count(), time.minutes().count(), time.seconds().count());
}

}  // namespace nuv::util
