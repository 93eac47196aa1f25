/*
 * Formats GoValue arguments in the manner of Go's fmt verbs. Format scans the format text, parses
 * each directive's flags, width and precision (literal or taken from an argument by '*') into the
 * Printer's Flags, and hands the verb and argument to PrintValue. PrintValue picks a formatter by
 * the value's kind; slices, maps, records and pointers recurse with a growing depth. Format errors
 * become inline "%!" markers and unused arguments an EXTRA list. Flags are reset for each
 * directive; formatters that change one for a nested step restore it afterwards.
 */
#include "platform/sprintf.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "platform/utf8.h"

namespace platform::sprintf_internal {
namespace {

using Kind = GoValue::Kind;

// Index 16 holds the letter of the "0x" prefix, so the prefix takes the same case as the digits.
constexpr std::string_view kLowerDigits = "0123456789abcdefx";
constexpr std::string_view kUpperDigits = "0123456789ABCDEFX";
// The highest Unicode code point; larger values print as the replacement rune.
constexpr uint64_t kMaxRune = 0x10FFFF;
// Widths and precisions beyond this magnitude are rejected, which keeps the int arithmetic on them
// from overflowing.
constexpr int kTooLarge = 1000000;

// ---- UTF-8 ----

// The rune at s[pos], pos < s.size().
DecodedRune DecodeRune(std::string_view s, size_t pos) { return platform::DecodeRune(s.substr(pos)); }

// Padding widths are measured in runes, not bytes.
int RuneCount(std::string_view s) {
  int n = 0;
  for (size_t i = 0; i < s.size(); i += DecodeRune(s, i).width) ++n;
  return n;
}

// Writes exactly `digits` lowercase hex digits, highest first: v = 7, digits = 2 gives "07".
void AppendHex(std::string& out, uint64_t v, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kLowerDigits[(v >> shift) & 0xF];
}

void AppendEscapedRune(std::string& out, Rune r, char quote, bool ascii_only) {
  if (r == quote || r == '\\') {
    out += '\\';
    platform::AppendRune(out, r);
    return;
  }
  if (ascii_only ? (r < 0x80 && platform::IsPrint(r)) : platform::IsPrint(r)) {
    platform::AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    AppendHex(out, r, 2);
  } else if (r < 0x10000) {
    out += "\\u";
    AppendHex(out, r, 4);
  } else {
    out += "\\U";
    AppendHex(out, r, 8);
  }
}

// A byte that decodes to the error rune with width 1 is written as a \x escape of the byte itself,
// so the raw bytes stay readable.
std::string Quote(std::string_view s, bool ascii_only) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const DecodedRune d = DecodeRune(s, i);
    if (d.rune == platform::kRuneError && d.width == 1) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(s[i]), 2);
    } else {
      AppendEscapedRune(out, d.rune, '"', ascii_only);
    }
    i += d.width;
  }
  out += '"';
  return out;
}

// Backquotes are allowed only when the text reads back unchanged: no undecodable byte, no control
// character but tab, no backquote, no DEL and no U+FEFF. Other multi-byte runes are allowed.
bool CanBackquote(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const DecodedRune d = DecodeRune(s, i);
    i += d.width;
    if (d.width > 1) {
      if (d.rune == 0xFEFF) return false;
      continue;
    }
    if (d.rune == platform::kRuneError) return false;
    if ((d.rune < ' ' && d.rune != '\t') || d.rune == '`' || d.rune == 0x7F) return false;
  }
  return true;
}

// ---- floating point ----

// The decimal digits of |v| without trailing zeros, and the decimal point's position:
// v = 0.d1d2d3... * 10^point. Zero has no digits.
struct Decimal {
  std::string digits;
  int point = 0;
};

// significant < 0: the shortest digits that read back as the same value.
Decimal DecimalDigits(double v, int bits, int significant) {
  Decimal d;
  if (v == 0) return d;
  char buf[64];
  std::to_chars_result r;
  if (significant < 0) {
    r = bits == 32 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(std::fabs(v)),
                                   std::chars_format::scientific)
                   : std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  } else {
    r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific,
                      std::max(significant, 1) - 1);
  }
  const std::string_view text(buf, r.ptr);
  const size_t e = text.find('e');
  for (char c : text.substr(0, e))
    if (c != '.') d.digits += c;
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  // atoi reads the exponent's sign; the +1 converts d.ddd × 10^e into 0.dddd × 10^(e+1).
  d.point = std::atoi(std::string(text.substr(e + 1)).c_str()) + 1;
  return d;
}

// Writes the first digit, `prec` more after a point (zeros past the end of the digits) and an
// exponent of at least two digits: digits "12345", point 4, prec 2 give "1.23e+03". Rounding has
// already happened in DecimalDigits.
void AppendExponentForm(std::string& out, const Decimal& d, int prec, char e) {
  out += d.digits.empty() ? '0' : d.digits[0];
  if (prec > 0) {
    out += '.';
    for (int k = 1; k <= prec; ++k)
      out += k < static_cast<int>(d.digits.size()) ? d.digits[k] : '0';
  }
  int exp = d.digits.empty() ? 0 : d.point - 1;
  out += e;
  out += exp < 0 ? '-' : '+';
  exp = std::abs(exp);
  if (exp < 10) out += '0';
  out += std::to_string(exp);
}

// Integer part: the digits before the point, zero-filled, or "0" when point ≤ 0. Fraction: digit
// index point + k − 1, zero where out of range. Digits "12", point −1 (0.012), prec 4 give
// "0.0120".
void AppendFixedForm(std::string& out, const Decimal& d, int prec) {
  const int nd = static_cast<int>(d.digits.size());
  if (d.point > 0) {
    for (int k = 0; k < d.point; ++k) out += k < nd ? d.digits[k] : '0';
  } else {
    out += '0';
  }
  if (prec > 0) {
    out += '.';
    for (int k = 1; k <= prec; ++k) {
      const int j = d.point + k - 1;
      out += (j >= 0 && j < nd) ? d.digits[j] : '0';
    }
  }
}

// Go's strconv.FormatFloat for the verbs e E f (prec >= 0) and g G (prec < 0: shortest), with a leading
// sign only for negative numbers; infinities as "+Inf"/"-Inf", NaN as "NaN".
std::string FormatFloat(double v, int bits, char verb, int prec) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  std::string out = std::signbit(v) ? "-" : "";
  const double a = std::fabs(v);
  if (verb == 'f' || verb == 'e' || verb == 'E') {
    // Room for the integer digits of the largest double in fixed form plus `prec` fraction digits.
    std::string buf(static_cast<size_t>(prec) + 400, '\0');
    const auto fmt = verb == 'f' ? std::chars_format::fixed : std::chars_format::scientific;
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), a, fmt, prec);
    buf.resize(static_cast<size_t>(r.ptr - buf.data()));
    if (verb == 'E')
      for (char& c : buf)
        if (c == 'e') c = 'E';
    return out + buf;
  }
  // g and G choose between exponent and fixed form. Shortest 1234567.0: digits "1234567", point 7,
  // exponent 6 ≥ 6, so "1.234567e+06". Shortest 0.0001: point −3, exponent −4 is not below −4, so
  // fixed with 1 − (−3) = 4 decimals: "0.0001".
  const bool shortest = prec < 0;
  const Decimal d = DecimalDigits(a, bits, shortest ? -1 : std::max(prec, 1));
  const char e = verb == 'G' ? 'E' : 'e';
  const int nd = static_cast<int>(d.digits.size());
  if (shortest) prec = nd;
  int eprec = prec;
  if (eprec > nd && nd >= d.point) eprec = nd;
  if (shortest) eprec = 6;
  const int exp = d.point - 1;
  if (exp < -4 || exp >= eprec) {
    AppendExponentForm(out, d, std::min(prec, nd) - 1, e);
  } else {
    // Fixed form keeps only the digits that exist after the point (nd − point), or none when the
    // precision does not reach past the point: %.3g of 1.5 gives digits "15", point 1 and one
    // decimal, "1.5".
    AppendFixedForm(out, d, std::max((prec > d.point ? nd : prec) - d.point, 0));
  }
  return out;
}

// ---- the printer ----

struct Flags {
  bool plus = false, minus = false, sharp = false, space = false, zero = false;
  // For the 'v' verb Format moves '#' and '+' here, so sharp and plus then stay off for that verb.
  bool plus_v = false, sharp_v = false;
  // The present flags tell an explicit 0 from no width or precision at all.
  bool wid_present = false, prec_present = false;
  int wid = 0, prec = 0;
};

// Builds the whole result in `out`; `f` holds the flags of the directive being printed.
class Printer {
 public:
  std::string out;
  Flags f;

  void PrintValue(const GoValue& v, char32_t verb, int depth);
  void BadVerb(const GoValue& v, char32_t verb);

 private:
  // Pads with '0' only under the zero flag; callers that must not zero-pad clear it around the
  // call.
  void WritePadding(int n) {
    if (n > 0) out.append(static_cast<size_t>(n), f.zero ? '0' : ' ');
  }
  // Right-aligns unless '-': width 5 and "ab" give "   ab", or "ab   " with '-'.
  void Pad(std::string_view s) {
    if (!f.wid_present || f.wid == 0) {
      out += s;
      return;
    }
    const int width = f.wid - RuneCount(s);
    if (!f.minus) WritePadding(width);
    out += s;
    if (f.minus) WritePadding(width);
  }
  // For text that must never get leading zeros, such as numbers whose zeros FormatInteger already
  // wrote as digits.
  void PadWithoutZeros(std::string_view s) {
    const bool zero = std::exchange(f.zero, false);
    Pad(s);
    f.zero = zero;
  }

  // A precision on text counts runes, not bytes.
  std::string_view Truncate(std::string_view s) const {
    if (!f.prec_present) return s;
    size_t i = 0;
    for (int n = 0; i < s.size() && n < f.prec; ++n) i += DecodeRune(s, i).width;
    return s.substr(0, i);
  }

  void FormatInteger(uint64_t u, int base, bool is_signed, char32_t verb, std::string_view digits);
  void FormatIntegerVerb(const GoValue& v, uint64_t u, bool is_signed, char32_t verb);
  void FormatUnicode(uint64_t u);
  void FormatFloatVerb(const GoValue& v, char32_t verb);
  void FormatFloatNumber(double v, int bits, char verb, int prec);
  void FormatStringVerb(const GoValue& v, char32_t verb);
  void FormatHexBytes(std::string_view s, std::string_view digits);
  void FormatQuoted(std::string_view s);
  void FormatBytesVerb(const GoValue& v, char32_t verb, int depth);
  void FormatComposite(const GoValue& v, char32_t verb, int depth);
  void FormatNil(const GoValue& v, char32_t verb);
};

// Collects digits least significant first, then the zero fill, prefix and sign, each reversed, and
// reverses the whole at the end. −42 with %06d: precision 6 − 1 = 5, buf "24000", then "-",
// reversed "-00042".
void Printer::FormatInteger(uint64_t u, int base, bool is_signed, char32_t verb,
                            std::string_view digits) {
  const bool negative = is_signed && static_cast<int64_t>(u) < 0;
  // Unsigned negation gives the magnitude even for the most negative int64.
  if (negative) u = -u;
  int prec = 0;
  if (f.prec_present) {
    prec = f.prec;
    // An explicit zero precision prints zero as nothing but the width, always in spaces.
    if (prec == 0 && u == 0) {
      const bool zero = std::exchange(f.zero, false);
      WritePadding(f.wid);
      f.zero = zero;
      return;
    }
  } else if (f.zero && f.wid_present) {
    prec = f.wid;
    if (negative || f.plus || f.space) --prec;
  }
  std::string buf;
  do {
    buf += digits[u % static_cast<uint64_t>(base)];
    u /= static_cast<uint64_t>(base);
  } while (u != 0);
  while (static_cast<int>(buf.size()) < prec) buf += '0';
  if (f.sharp) {
    if (base == 2) {
      buf += "b0";
    } else if (base == 8 && buf.back() != '0') {
      buf += '0';
    } else if (base == 16) {
      buf += digits[16];
      buf += '0';
    }
  }
  // 'O' always adds the "0o" prefix, with or without '#'.
  if (verb == 'O') buf += "o0";
  if (negative) {
    buf += '-';
  } else if (f.plus) {
    buf += '+';
  } else if (f.space) {
    buf += ' ';
  }
  std::string text(buf.rbegin(), buf.rend());
  PadWithoutZeros(text);
}

// At least four uppercase hex digits, more under a larger precision; '#' adds the rune quoted when
// printable: 0x41 gives "U+0041 'A'".
void Printer::FormatUnicode(uint64_t u) {
  std::string hex;
  uint64_t rest = u;
  do {
    hex.insert(hex.begin(), kUpperDigits[rest & 0xF]);
    rest >>= 4;
  } while (rest != 0);
  const size_t prec = f.prec_present && f.prec > 4 ? static_cast<size_t>(f.prec) : 4;
  if (hex.size() < prec) hex.insert(0, prec - hex.size(), '0');
  std::string text = "U+" + hex;
  if (f.sharp && u <= kMaxRune && platform::IsPrint(static_cast<Rune>(u))) {
    text += " '";
    platform::AppendRune(text, static_cast<Rune>(u));
    text += '\'';
  }
  PadWithoutZeros(text);
}

void Printer::FormatIntegerVerb(const GoValue& v, uint64_t u, bool is_signed, char32_t verb) {
  switch (verb) {
    case 'v':
      // %#v shows unsigned values as 0x-prefixed hex; signed ones stay decimal.
      if (f.sharp_v && !is_signed) {
        const bool sharp = std::exchange(f.sharp, true);
        FormatInteger(u, 16, false, verb, kLowerDigits);
        f.sharp = sharp;
      } else {
        FormatInteger(u, 10, is_signed, verb, kLowerDigits);
      }
      return;
    case 'd': FormatInteger(u, 10, is_signed, verb, kLowerDigits); return;
    case 'b': FormatInteger(u, 2, is_signed, verb, kLowerDigits); return;
    case 'o':
    case 'O': FormatInteger(u, 8, is_signed, verb, kLowerDigits); return;
    case 'x': FormatInteger(u, 16, is_signed, verb, kLowerDigits); return;
    case 'X': FormatInteger(u, 16, is_signed, verb, kUpperDigits); return;
    case 'c': {
      std::string text;
      platform::AppendRune(text, u > kMaxRune ? platform::kRuneError : static_cast<Rune>(u));
      Pad(text);
      return;
    }
    case 'q': {
      Rune r = u > kMaxRune ? platform::kRuneError : static_cast<Rune>(u);
      // Surrogate halves cannot be encoded in UTF-8, so they are quoted as the replacement rune.
      if (r >= 0xD800 && r <= 0xDFFF) r = platform::kRuneError;
      std::string text = "'";
      AppendEscapedRune(text, r, '\'', f.plus);
      text += '\'';
      Pad(text);
      return;
    }
    case 'U': FormatUnicode(u); return;
    default: BadVerb(v, verb);
  }
}

// An explicit precision replaces the verb's default. A sign is forced to the front, then kept for
// '+' or negative numbers, turned into a space under ' ', or dropped. Zero padding goes after the
// sign: −1.5 with %08.2f gives "-" + "000" + "1.50".
void Printer::FormatFloatNumber(double v, int bits, char verb, int prec) {
  if (f.prec_present) prec = f.prec;
  std::string num = FormatFloat(v, bits, verb, prec);
  if (num[0] != '-' && num[0] != '+') num.insert(num.begin(), '+');
  if (f.space && num[0] == '+' && !f.plus) num[0] = ' ';
  // Infinities and NaN are never zero-padded; NaN loses its '+' unless '+' or ' ' was given.
  if (num[1] == 'I' || num[1] == 'N') {
    if (num[1] == 'N' && !f.space && !f.plus) num.erase(0, 1);
    PadWithoutZeros(num);
    return;
  }
  if (f.plus || num[0] != '+') {
    if (f.zero && f.wid_present && f.wid > static_cast<int>(num.size())) {
      out += num[0];
      WritePadding(f.wid - static_cast<int>(num.size()));
      out.append(num, 1);
      return;
    }
    Pad(num);
    return;
  }
  Pad(std::string_view(num).substr(1));
}

// v, g and G default to the shortest digits, f, F, e and E to six decimals; F prints as f.
void Printer::FormatFloatVerb(const GoValue& v, char32_t verb) {
  switch (verb) {
    case 'v': FormatFloatNumber(v.float_value, v.float_bits, 'g', -1); return;
    case 'g':
    case 'G': FormatFloatNumber(v.float_value, v.float_bits, static_cast<char>(verb), -1); return;
    case 'f':
    case 'F': FormatFloatNumber(v.float_value, v.float_bits, 'f', 6); return;
    case 'e':
    case 'E': FormatFloatNumber(v.float_value, v.float_bits, static_cast<char>(verb), 6); return;
    default: BadVerb(v, verb);
  }
}

// Two digits per byte, the precision capping how many bytes. Width is computed before writing so
// padding can go first: "ab" under "% #x" is 2 × 2 doubled to 8 plus one space, 9 columns, "0x61
// 0x62".
void Printer::FormatHexBytes(std::string_view s, std::string_view digits) {
  int length = static_cast<int>(s.size());
  if (f.prec_present && f.prec < length) length = f.prec;
  int width = 2 * length;
  if (width > 0) {
    if (f.space) {
      if (f.sharp) width *= 2;
      width += length - 1;
    } else if (f.sharp) {
      width += 2;
    }
  } else {
    // Empty input writes only the padding.
    if (f.wid_present) WritePadding(f.wid);
    return;
  }
  if (f.wid_present && f.wid > width && !f.minus) WritePadding(f.wid - width);
  if (f.sharp) {
    out += '0';
    out += digits[16];
  }
  for (int i = 0; i < length; ++i) {
    if (f.space && i > 0) {
      out += ' ';
      if (f.sharp) {
        out += '0';
        out += digits[16];
      }
    }
    const auto c = static_cast<unsigned char>(s[static_cast<size_t>(i)]);
    out += digits[c >> 4];
    out += digits[c & 0xF];
  }
  if (f.wid_present && f.wid > width && f.minus) WritePadding(f.wid - width);
}

// '#' uses backquotes when CanBackquote allows, otherwise a double-quoted escape; truncation comes
// first so the precision counts source runes.
void Printer::FormatQuoted(std::string_view s) {
  s = Truncate(s);
  if (f.sharp && CanBackquote(s)) {
    std::string quoted;
    quoted.reserve(s.size() + 2);
    quoted.append(1, '`').append(s).append(1, '`');
    Pad(quoted);
  } else {
    Pad(Quote(s, f.plus));
  }
}

void Printer::FormatStringVerb(const GoValue& v, char32_t verb) {
  switch (verb) {
    case 'v':
      if (f.sharp_v) {
        FormatQuoted(v.text);
      } else {
        Pad(Truncate(v.text));
      }
      return;
    case 's': Pad(Truncate(v.text)); return;
    case 'x': FormatHexBytes(v.text, kLowerDigits); return;
    case 'X': FormatHexBytes(v.text, kUpperDigits); return;
    case 'q': FormatQuoted(v.text); return;
    default: BadVerb(v, verb);
  }
}

void Printer::FormatBytesVerb(const GoValue& v, char32_t verb, int depth) {
  // %#v and %#d print the type (as []byte at the top level) and each byte as 0x hex, comma
  // separated.
  if ((verb == 'v' || verb == 'd') && f.sharp_v) {
    out += depth == 0 ? "[]byte" : v.type;
    out += '{';
    for (size_t i = 0; i < v.text.size(); ++i) {
      if (i > 0) out += ", ";
      const bool sharp = std::exchange(f.sharp, true);
      FormatInteger(static_cast<unsigned char>(v.text[i]), 16, false, 'v', kLowerDigits);
      f.sharp = sharp;
    }
    out += '}';
    return;
  }
  switch (verb) {
    case 's': Pad(Truncate(v.text)); return;
    case 'x': FormatHexBytes(v.text, kLowerDigits); return;
    case 'X': FormatHexBytes(v.text, kUpperDigits); return;
    case 'q': FormatQuoted(v.text); return;
    default: break;
  }
  // Any other verb prints each byte as a uint8 element with that verb: bytes 1 and 2 under %d give
  // "[1 2]".
  out += '[';
  GoValue element;
  element.kind = Kind::kUint;
  element.type = "uint8";
  for (size_t i = 0; i < v.text.size(); ++i) {
    if (i > 0) out += ' ';
    element.uint_value = static_cast<unsigned char>(v.text[i]);
    PrintValue(element, verb, depth + 1);
  }
  out += ']';
}

// %#v prints type names with braces and ", " between items; plain verbs print [ ], map[ ] or { }
// with spaces.
void Printer::FormatComposite(const GoValue& v, char32_t verb, int depth) {
  const std::string_view separator = f.sharp_v ? ", " : " ";
  switch (v.kind) {
    case Kind::kSlice:
      out += f.sharp_v ? v.type + "{" : "[";
      for (size_t i = 0; i < v.items.size(); ++i) {
        if (i > 0) out += separator;
        PrintValue(v.items[i], verb, depth + 1);
      }
      out += f.sharp_v ? '}' : ']';
      return;
    case Kind::kMap:
      out += f.sharp_v ? v.type + "{" : "map[";
      // Map items alternate key and value; an unpaired last item is not printed.
      for (size_t i = 0; i + 1 < v.items.size(); i += 2) {
        if (i > 0) out += separator;
        PrintValue(v.items[i], verb, depth + 1);
        out += ':';
        PrintValue(v.items[i + 1], verb, depth + 1);
      }
      out += f.sharp_v ? '}' : ']';
      return;
    case Kind::kRecord:
      if (f.sharp_v) out += v.type;
      out += '{';
      for (size_t i = 0; i < v.items.size(); ++i) {
        if (i > 0) out += separator;
        // Field names appear under %+v and %#v.
        if (f.plus_v || f.sharp_v) {
          out += v.names[i];
          out += ':';
        }
        PrintValue(v.items[i], verb, depth + 1);
      }
      out += '}';
      return;
    case Kind::kPointer:
      // Go prints the address of a pointer below the top level; the pointee is more use
      // in a log line and keeps the text reproducible.
      out += '&';
      // The pointee is the first item, which a pointer value is expected to hold.
      PrintValue(v.items.front(), verb, depth + 1);
      return;
    default: return;
  }
}

// %v prints <nil>, or (T)(nil) under %#v for a typed nil; a typed nil under an integer verb prints
// 0; anything else is a bad verb.
void Printer::FormatNil(const GoValue& v, char32_t verb) {
  if (verb == 'v') {
    if (f.sharp_v && !v.type.empty()) {
      out += "(" + v.type + ")(nil)";
    } else {
      Pad("<nil>");
    }
    return;
  }
  if (!v.type.empty()) {
    switch (verb) {
      case 'b': FormatInteger(0, 2, false, verb, kLowerDigits); return;
      case 'o': FormatInteger(0, 8, false, verb, kLowerDigits); return;
      case 'd': FormatInteger(0, 10, false, verb, kLowerDigits); return;
      case 'x': FormatInteger(0, 16, false, verb, kLowerDigits); return;
      case 'X': FormatInteger(0, 16, false, verb, kUpperDigits); return;
      default: break;
    }
  }
  BadVerb(v, verb);
}

// An error prints its message for the verbs that suit a text, and otherwise as what it
// is underneath: a pointer to a record holding the message.
GoValue ErrorAsRecordPointer(const GoValue& error) {
  GoValue message;
  message.kind = Kind::kString;
  message.type = "string";
  message.text = error.text;
  GoValue record;
  record.kind = Kind::kRecord;
  record.type = "errors.errorString";
  record.names.emplace_back("s");
  record.items.push_back(std::move(message));
  GoValue pointer;
  pointer.kind = Kind::kPointer;
  pointer.type = error.type;
  pointer.items.push_back(std::move(record));
  return pointer;
}

bool IsTextVerb(char32_t verb) {
  return verb == 'v' || verb == 's' || verb == 'x' || verb == 'X' || verb == 'q';
}

// `depth` lets byte slices name their type only at the top level. Errors print their message under
// text verbs unless %#v.
void Printer::PrintValue(const GoValue& v, char32_t verb, int depth) {
  switch (v.kind) {
    case Kind::kNil: FormatNil(v, verb); return;
    case Kind::kBool:
      if (verb == 't' || verb == 'v') {
        Pad(v.boolean ? "true" : "false");
      } else {
        BadVerb(v, verb);
      }
      return;
    case Kind::kInt: FormatIntegerVerb(v, static_cast<uint64_t>(v.int_value), true, verb); return;
    case Kind::kUint: FormatIntegerVerb(v, v.uint_value, false, verb); return;
    case Kind::kFloat: FormatFloatVerb(v, verb); return;
    case Kind::kString: FormatStringVerb(v, verb); return;
    case Kind::kBytes: FormatBytesVerb(v, verb, depth); return;
    case Kind::kError:
      if (!f.sharp_v && IsTextVerb(verb)) {
        FormatStringVerb(v, verb);
      } else {
        PrintValue(ErrorAsRecordPointer(v), verb, depth);
      }
      return;
    default: FormatComposite(v, verb, depth);
  }
}

// Writes "%!verb(type=value)" with the value as %v under the current flags: %d on a bool gives
// "%!d(bool=true)". An untyped nil shows as "<nil>".
void Printer::BadVerb(const GoValue& v, char32_t verb) {
  out += "%!";
  platform::AppendRune(out, verb);
  out += '(';
  if (v.kind == Kind::kNil && v.type.empty()) {
    out += "<nil>";
  } else {
    out += v.type;
    out += '=';
    PrintValue(v, 'v', 0);
  }
  out += ')';
}

// The first character that is not a flag ends the flag run. '-' cancels zero padding, and a later
// '0' cannot bring it back.
bool ParseFlag(char c, Flags& f) {
  switch (c) {
    case '#': f.sharp = true; return true;
    case '0': f.zero = !f.minus; return true;  // zeros pad on the left only
    case '+': f.plus = true; return true;
    case '-': f.minus = true, f.zero = false; return true;
    case ' ': f.space = true; return true;
    default: return false;
  }
}

bool IsTooLarge(int64_t n) { return n > kTooLarge || n < -kTooLarge; }

struct Number {
  int value = 0;
  bool present = false;
};

// A width or precision given as '*': the next argument, when it is an integer.
Number IntFromArg(std::span<const GoValue> args, size_t& arg_num) {
  Number n;
  if (arg_num >= args.size()) return n;
  const GoValue& v = args[arg_num++];
  if (v.kind == Kind::kInt && !IsTooLarge(v.int_value)) {
    n = {static_cast<int>(v.int_value), true};
  } else if (v.kind == Kind::kUint && v.uint_value <= static_cast<uint64_t>(kTooLarge)) {
    n = {static_cast<int>(v.uint_value), true};
  }
  return n;
}

// Stops at the first non-digit. A number that grows past the limit skips the rest of the format
// and returns absent, so Format then writes "%!(NOVERB)".
Number ParseNumber(std::string_view format, size_t& i) {
  Number n;
  for (; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i) {
    if (IsTooLarge(n.value)) {
      i = format.size();
      return {};
    }
    n.value = n.value * 10 + (format[i] - '0');
    n.present = true;
  }
  return n;
}

}  // namespace

std::string Format(std::string_view format, std::span<const GoValue> args) {
  Printer p;
  size_t arg_num = 0;
  const size_t end = format.size();
  for (size_t i = 0; i < end;) {
    // Literal text up to the next '%' is copied as it is.
    const size_t percent = format.find('%', i);
    if (percent == std::string_view::npos) {
      p.out += format.substr(i);
      break;
    }
    p.out += format.substr(i, percent - i);
    i = percent + 1;
    Flags& f = p.f;
    f = Flags{};
    for (; i < end && ParseFlag(format[i], f); ++i) {
    }
    if (i < end && format[i] == '*') {
      ++i;
      const Number wid = IntFromArg(args, arg_num);
      f.wid = wid.value, f.wid_present = wid.present;
      // A bad '*' width writes a marker, and the directive still prints without a width.
      if (!wid.present) p.out += "%!(BADWIDTH)";
      // A negative width from an argument means left alignment: −5 becomes width 5 with '-'.
      if (f.wid < 0) f.wid = -f.wid, f.minus = true, f.zero = false;
    } else {
      const Number wid = ParseNumber(format, i);
      f.wid = wid.value, f.wid_present = wid.present;
    }
    if (i < end && format[i] == '.') {
      ++i;
      if (i < end && format[i] == '*') {
        ++i;
        const Number prec = IntFromArg(args, arg_num);
        f.prec = prec.value, f.prec_present = prec.present;
        // A negative precision from an argument counts as none and is reported.
        if (f.prec < 0) f.prec = 0, f.prec_present = false;
        if (!f.prec_present) p.out += "%!(BADPREC)";
      } else {
        const Number prec = ParseNumber(format, i);
        // A '.' with no digits is an explicit precision of zero.
        f.prec = prec.value, f.prec_present = true;
      }
    }
    if (i >= end) {
      p.out += "%!(NOVERB)";
      break;
    }
    const DecodedRune verb = DecodeRune(format, i);
    i += verb.width;
    // "%%" prints a percent sign and uses no argument.
    if (verb.rune == '%') {
      p.out += '%';
      continue;
    }
    // A verb with no argument left writes "%!verb(MISSING)" and consumes nothing.
    if (arg_num >= args.size()) {
      p.out += "%!";
      platform::AppendRune(p.out, verb.rune);
      p.out += "(MISSING)";
      continue;
    }
    if (verb.rune == 'v') {
      f.sharp_v = std::exchange(f.sharp, false);
      f.plus_v = std::exchange(f.plus, false);
    }
    p.PrintValue(args[arg_num++], verb.rune, 0);
  }
  // Unused arguments are listed as type=value under %v with fresh flags.
  if (arg_num < args.size()) {
    p.f = Flags{};
    p.out += "%!(EXTRA ";
    for (size_t k = arg_num; k < args.size(); ++k) {
      if (k > arg_num) p.out += ", ";
      const GoValue& v = args[k];
      if (v.kind == Kind::kNil && v.type.empty()) {
        p.out += "<nil>";
        continue;
      }
      p.out += v.type;
      p.out += '=';
      p.PrintValue(v, 'v', 0);
    }
    p.out += ')';
  }
  return std::move(p.out);
}

}  // namespace platform::sprintf_internal
