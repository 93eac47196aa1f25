/*
 * Wraps ICU's character properties and simple case mappings for single code points. String
 * lower-casing and case-insensitive comparison are built on top of these by decoding UTF-8 one
 * rune at a time.
 */
#include "cfgfile/internal/runes.h"

#include <unicode/uchar.h>

namespace cfgfile::internal {

// A mask test against every letter category, so Lt, Lm and Lo count as letters as well as Lu and
// Ll.
bool IsLetter(Rune r) { return (U_GET_GC_MASK(r) & U_GC_L_MASK) != 0; }

bool IsDecimalDigit(Rune r) { return u_charType(r) == U_DECIMAL_DIGIT_NUMBER; }

bool IsUpper(Rune r) { return u_charType(r) == U_UPPERCASE_LETTER; }

bool IsLower(Rune r) { return u_charType(r) == U_LOWERCASE_LETTER; }

bool IsSpace(Rune r) { return u_isUWhiteSpace(r) != 0; }

Rune SimpleFold(Rune r) { return u_foldCase(r, U_FOLD_CASE_DEFAULT); }

Rune ToLower(Rune r) { return u_tolower(r); }

std::string ToLower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const platform::DecodedRune d = platform::DecodeRune(text);
    platform::AppendRune(out, ToLower(d.rune));
    // Each rune advances by its decoded width, so the loop always ends even on invalid bytes.
    text.remove_prefix(d.width);
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    const platform::DecodedRune da = platform::DecodeRune(a);
    const platform::DecodedRune db = platform::DecodeRune(b);
    // Equal runes skip folding; otherwise both are folded, so "K" matches "k". Because the
    // comparison goes rune by rune, "ß" never matches "ss".
    if (da.rune != db.rune && SimpleFold(da.rune) != SimpleFold(db.rune)) return false;
    a.remove_prefix(da.width);
    b.remove_prefix(db.width);
  }
  // Both strings must be used up, so "ab" against "a" is false.
  return a.empty() && b.empty();
}

}  // namespace cfgfile::internal
