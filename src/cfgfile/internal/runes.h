#pragma once

#include <string>
#include <string_view>

#include "platform/utf8.h"

namespace cfgfile::internal {

using platform::Rune;

// Unicode character classes and case mappings of one code point (ICU's tables).
bool IsLetter(Rune r);        // general category L (Lu, Ll, Lt, Lm, Lo)
bool IsDecimalDigit(Rune r);  // general category Nd
bool IsUpper(Rune r);         // Lu
bool IsLower(Rune r);         // Ll
bool IsSpace(Rune r);         // the White_Space property
Rune SimpleFold(Rune r);  // simple case folding
Rune ToLower(Rune r);     // simple lower-case mapping

// The text with every character lower-cased; an invalid byte becomes U+FFFD.
std::string ToLower(std::string_view text);

// True when a and b are equal under simple case folding, character by character.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace cfgfile::internal
