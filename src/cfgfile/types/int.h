#pragma once

#include <cstdint>
#include <string_view>

#include "cfgfile/types/scan.h"
#include "platform/error.h"

namespace cfgfile::types {

// The notations an integer field accepts.
enum IntMode : std::uint8_t { Dec = 1, Hex = 2, Oct = 4 };

constexpr IntMode operator|(IntMode a, IntMode b) {
  return static_cast<IntMode>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}

// Parses text (blanks around it ignored) as an integer of the given type in the notations
// of mode; where a mode allows several, the prefix ("0x", "0") decides.
platform::Result<std::int64_t> ParseInt(std::string_view text, IntMode mode, IntType type);

}  // namespace cfgfile::types
