#pragma once

#include <cstdint>
#include <string_view>

#include "platform/error.h"

namespace cfgfile::types {

// An integer type a configuration field may have: its width and its name in messages.
struct IntType {
  int bits;
  std::string_view name;
};
// The plain integer of the configuration records (word size).
inline constexpr IntType kInt{64, "int"};
inline constexpr IntType kInt32{32, "int32"};

// Reads one integer of the given type from text with the reading of verb ('d' decimal,
// 'x' hexadecimal, 'o' octal, 'v' by its prefix) and fails unless that consumes the whole
// text but for blanks around it.
platform::Result<std::int64_t> ScanFully(std::string_view text, char verb, IntType type);

}  // namespace cfgfile::types
