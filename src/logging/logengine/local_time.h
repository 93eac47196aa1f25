#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace logengine {

// A point in time broken down in the process's local time zone.
struct LocalTime {
  int year = 0;
  int month = 0;    // 1 to 12
  int day = 0;      // 1 to 31
  int hour = 0;     // 0 to 23
  int minute = 0;
  int second = 0;
  int weekday = 0;  // 0 is Sunday
  int millisecond = 0;
  long utc_offset_seconds = 0;
  std::string zone;  // abbreviation, such as "CST"
};

LocalTime ToLocal(std::chrono::system_clock::time_point t);

// Whole Unix seconds, rounded towards the past.
std::int64_t UnixSeconds(std::chrono::system_clock::time_point t);
std::chrono::system_clock::time_point FromUnixSeconds(std::int64_t seconds);

// The first local midnight, or full local hour, strictly after the given Unix second.
std::int64_t NextLocalMidnight(std::int64_t unix_seconds);
std::int64_t NextLocalHour(std::int64_t unix_seconds);

// Appends `value` in decimal with leading zeros to at least `width` digits.
void AppendDigits(std::string& out, int value, int width);

}  // namespace logengine
