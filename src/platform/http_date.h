#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The English names an HTTP date spells, whatever the process locale says.
inline constexpr std::array<std::string_view, 7> kHttpDateWeekdays = {"Sun", "Mon", "Tue", "Wed",
                                                                      "Thu", "Fri", "Sat"};
inline constexpr std::array<std::string_view, 12> kHttpDateMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Unix seconds as "Mon, 02 Jan 2006 15:04:05 GMT" (UTC).
std::string FormatHttpDate(int64_t unix_seconds);

}  // namespace platform
