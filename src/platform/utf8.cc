/*
 * Decodes and encodes single UTF-8 characters and tells printable code points from the rest.
 * DecodeRune checks a sequence strictly and rejects a bad one a byte at a time. AppendRune writes
 * the replacement character for anything that is not a Unicode scalar value. IsPrint asks ICU for
 * the code point's general category.
 */
#include "platform/utf8.h"

#include <unicode/uchar.h>

namespace platform {
namespace {

bool isContinuation(unsigned char b, unsigned char low = 0x80, unsigned char high = 0xBF) {
  return b >= low && b <= high;
}

}  // namespace

DecodedRune DecodeRune(std::string_view text) {
  if (text.empty()) return {kRuneError, 0};
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char b0 = b[0];
  if (b0 < 0x80) return {b0, 1};
  const DecodedRune bad{kRuneError, 1};

  int width = 0;
  // The second byte's range excludes overlong forms, surrogates and code points above U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  // C0 and C1 are absent because they only begin overlong two-byte forms, and F5 to FF begin
  // nothing valid, so both fall to the bad case.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    width = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    width = 3;
    // E0 needs A0 or more (else overlong) and ED at most 9F (else a surrogate).
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    width = 4;
    // F0 needs 90 or more (else overlong) and F4 at most 8F (else above U+10FFFF).
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return bad;
  }
  // The size test comes first, so a truncated sequence is never read past its end.
  if (text.size() < static_cast<size_t>(width) || !isContinuation(b[1], low, high)) return bad;
  for (int i = 2; i < width; ++i) {
    if (!isContinuation(b[i])) return bad;
  }

  // The lead byte keeps 7-width payload bits; for C3 A9, 0xC3 & 0x1F = 3, then (3 << 6) | 0x29 =
  // 0xE9.
  Rune r = b0 & (0x7F >> width);
  for (int i = 1; i < width; ++i) r = (r << 6) | (b[i] & 0x3F);
  return {r, width};
}

void AppendRune(std::string& out, Rune rune) {
  // Negatives, values above U+10FFFF and surrogates are all written as U+FFFD, never as invalid
  // bytes.
  if (rune < 0 || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) rune = kRuneError;
  const auto u = static_cast<std::uint32_t>(rune);
  if (u < 0x80) {
    out.push_back(static_cast<char>(u));
  } else if (u < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (u >> 6)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else if (u < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (u >> 12)));
    out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (u >> 18)));
    out.push_back(static_cast<char>(0x80 | ((u >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  }
}

bool IsPrint(Rune r) {
  if (r == ' ') return true;
  // Of the separator categories only the ASCII space counts, so other blanks and control
  // characters are not printable.
  constexpr uint32_t kPrintable = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK;
  return (U_GET_GC_MASK(r) & kPrintable) != 0;
}

}  // namespace platform
