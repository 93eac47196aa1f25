#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// A Unicode code point; -1 stands for the end of the input where a reader needs it.
using Rune = std::int32_t;

inline constexpr Rune kRuneError = 0xFFFD;

struct DecodedRune {
  Rune rune;
  int width;  // bytes consumed
};

// Decodes the first character of text. An invalid, overlong, surrogate or truncated
// sequence decodes as {kRuneError, 1}, so every bad byte is seen on its own; an empty
// text gives {kRuneError, 0}.
DecodedRune DecodeRune(std::string_view text);

// Appends the UTF-8 encoding of rune (kRuneError's for an invalid code point).
void AppendRune(std::string& out, Rune rune);

// Letters, marks, numbers, punctuation, symbols (by Unicode's general categories) and the
// ASCII blank: what a quoted text shows as itself rather than as an escape.
bool IsPrint(Rune r);

}  // namespace platform
