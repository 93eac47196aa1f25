/*
 * Names the numeric codes the logger uses for severity, output targets and file rotation.
 */
#pragma once

#include <cstdint>
#include <string_view>

namespace nuv::log {

using Level = uint8_t;
// Ordered by severity: a logger drops records whose level is below its threshold.
inline constexpr Level DEBUG = 0;
inline constexpr Level INFO = 1;
inline constexpr Level WARN = 2;
inline constexpr Level ERROR = 3;
inline constexpr Level FATAL = 4;
inline constexpr Level PANIC = 5;

// Bits that combine: where a logger writes.
using Handler = uint8_t;
// Handlers combine as bits: STDOUT | FILE is 5 and writes to both.
inline constexpr Handler NONE = 0;
inline constexpr Handler STDOUT = 1;
inline constexpr Handler STDERR = 2;
inline constexpr Handler FILE = 4;

using RotateStrategy = uint8_t;
// When a file is chosen, values above ROTATE_SIZE act as ROTATE_HOUR.
inline constexpr RotateStrategy ROTATE_NONE = 0;
inline constexpr RotateStrategy ROTATE_DAY = 1;
inline constexpr RotateStrategy ROTATE_HOUR = 2;
inline constexpr RotateStrategy ROTATE_MINUTE = 3;
inline constexpr RotateStrategy ROTATE_SIZE = 4;
inline constexpr RotateStrategy DEFAULT_ROTATE_TYPE = ROTATE_HOUR;
inline constexpr int64_t DEFAULT_ROTATE_SIZE = 1073741824;

// "DEBUG" ... "PANIC"; "UNKNOWN" above PANIC.
std::string_view LevelName(Level level);

}  // namespace nuv::log
