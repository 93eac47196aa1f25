/*
 * Parses integer text the way a formatted scan of one integer does. ScanFully drives a TextReader,
 * whose readInt skips blanks and takes the longest run of characters the verb allows: 'd' decimal,
 * 'x' hexadecimal, 'o' octal, 'v' by prefix. readInt then hands that token to parseInt64 for
 * conversion and the 64-bit range check, and checks that the result fits type's bit width.
 * readWord must then find nothing more. Each failure message quotes the whole text and the type
 * name.
 */
#include "cfgfile/types/scan.h"

#include <limits>
#include <optional>
#include <string>

#include "cfgfile/internal/runes.h"
#include "platform/sprintf.h"
#include "platform/utf8.h"

namespace cfgfile::types {
namespace {

constexpr std::string_view kDecimalDigits = "0123456789";
constexpr std::string_view kOctalDigits = "01234567";
constexpr std::string_view kHexDigits = "0123456789aAbBcCdDeEfF";
constexpr std::string_view kBinaryDigits = "01";

// Setting the 0x20 bit turns an ASCII capital into its lower-case letter, for example 'X' into
// 'x'. It is meant only for letters.
char lower(char c) { return static_cast<char>(c | ('x' - 'X')); }

// Underscores only between digits, or between a base prefix and a digit.
bool underscoreOK(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  size_t i = 0;
  bool hex = false;
  // hex lets a to f count as digits only after a "0x" prefix.
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (('0' <= c && c <= '9') || (hex && 'a' <= lower(c) && lower(c) <= 'f')) {
      saw = '0';
    } else if (c == '_') {
      // An underscore must follow a digit or a prefix. For example, "0x_1" passes, while "_1" and
      // "1__2" fail.
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  // A trailing underscore fails.
  return saw != '_';
}

// Converts a token of digits in the given base (0: by its prefix, with underscores
// allowed) to a 64-bit integer; the error text names the token.
platform::Result<std::int64_t> parseInt64(std::string_view token, int base) {
  auto failure = [token](std::string_view why) {
    return platform::Fail(platform::Sprintf("strconv.ParseInt: parsing %q: %s", token, why));
  };
  std::string_view s = token;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return failure("invalid syntax");
  const bool base0 = base == 0;
  if (base0) {
    base = 10;
    if (s[0] == '0') {
      // A prefix letter counts only when a digit follows it. For example, "0x" alone takes base 8,
      // and its 'x' then fails as digit 33.
      const char prefix = s.size() >= 3 ? lower(s[1]) : '\0';
      base = prefix == 'b' ? 2 : prefix == 'x' ? 16 : 8;
      s.remove_prefix(prefix == 'b' || prefix == 'o' || prefix == 'x' ? 2 : 1);
    }
  }

  // Positive values must stay below 2^63; negative ones may equal it, which allows the smallest
  // int64.
  const std::uint64_t limit = std::uint64_t{1} << 63;  // the magnitude of the smallest value
  std::uint64_t n = 0;
  bool out_of_range = false;
  bool underscores = false;
  for (const char c : s) {
    int digit;
    if (c == '_' && base0) {
      underscores = true;
      continue;
    } else if ('0' <= c && c <= '9') {
      digit = c - '0';
    } else if ('a' <= lower(c) && lower(c) <= 'z') {
      digit = lower(c) - 'a' + 10;
    } else {
      return failure("invalid syntax");
    }
    if (digit >= base) return failure("invalid syntax");
    // After an overflow the loop goes on checking digits, so a later syntax error is reported
    // instead of the range error.
    if (out_of_range) continue;
    // n * base + digit exceeds the maximum exactly when n > (max - digit) / base, so this test
    // never overflows.
    if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / base) {
      out_of_range = true;
      continue;
    }
    n = n * base + digit;
  }
  if (underscores && !underscoreOK(token)) return failure("invalid syntax");
  if (out_of_range || (!negative && n >= limit) || (negative && n > limit)) {
    return failure("value out of range");
  }
  // Negation is done in unsigned arithmetic, so n = 2^63 converts to the smallest int64.
  return negative ? static_cast<std::int64_t>(0 - n) : static_cast<std::int64_t>(n);
}

// Reads from a text the way a formatted scan does: one integer, then at most one word.
class TextReader {
 public:
  explicit TextReader(std::string_view text) : text_(text) {}

  // Skips blanks; a newline is an error, since a scan reads one line only.
  std::optional<std::string> skipSpace() {
    while (pos_ < text_.size()) {
      const platform::DecodedRune d = platform::DecodeRune(text_.substr(pos_));
      // A newline ends the scan with an error, because a scan reads one line only.
      if (d.rune == '\n') return "unexpected newline";
      if (!internal::IsSpace(d.rune)) break;
      pos_ += d.width;
    }
    return std::nullopt;
  }

  bool atEnd() const { return pos_ >= text_.size(); }

  bool accept(std::string_view chars) {
    if (atEnd() || chars.find(text_[pos_]) == std::string_view::npos) return false;
    ++pos_;
    return true;
  }

  platform::Result<std::int64_t> readInt(char verb, IntType type) {
    if (auto e = skipSpace()) return platform::Fail(*e);
    if (atEnd()) return platform::Fail("EOF");
    const size_t start = pos_;
    // For 'd' and 'v' the base starts at 10. For 'v' it becomes 0 below, which lets parseInt64
    // read the prefix.
    int base = verb == 'o' ? 8 : verb == 'x' ? 16 : 10;
    std::string digits(verb == 'o' ? kOctalDigits : verb == 'x' ? kHexDigits : kDecimalDigits);
    bool have_digits = false;
    // The sign is consumed and stays part of the token.
    accept("+-");
    if (verb == 'v') {
      base = 0;
      digits = std::string(kDecimalDigits) + "_";
      // A leading zero counts as a digit, so "0" alone is accepted. The digit set then narrows by
      // prefix; without a prefix letter it is octal, so "09" reads "0" and leaves "9" as extra
      // characters.
      if (accept("0")) {
        have_digits = true;
        std::string_view set = kOctalDigits;
        if (accept("bB")) {
          set = kBinaryDigits;
        } else if (accept("oO")) {
          set = kOctalDigits;
        } else if (accept("xX")) {
          set = kHexDigits;
        }
        digits = std::string(set) + "_";
      }
    }
    if (!have_digits) {
      if (atEnd()) return platform::Fail("EOF");
      // At least one digit is required, so a lone sign fails with "EOF" or "expected integer".
      if (!accept(digits)) return platform::Fail("expected integer");
    }
    while (accept(digits)) {
    }
    const std::string_view token = text_.substr(start, pos_ - start);
    auto value = parseInt64(token, base);
    if (!value) return value;
    // Shifting left and arithmetically back restores the value only if it fits in bits. For
    // example, with 32 bits, 2147483648 comes back as -2147483648 and is refused.
    const int shift = 64 - type.bits;
    if (shift > 0 && static_cast<std::int64_t>(static_cast<std::uint64_t>(*value) << shift) >> shift != *value) {
      return platform::Fail("integer overflow on token " + std::string(token));
    }
    return value;
  }

  // The next word, up to a blank; empty at the end of the text.
  platform::Result<std::string_view> readWord() {
    if (auto e = skipSpace()) return platform::Fail(*e);
    const size_t start = pos_;
    while (pos_ < text_.size()) {
      const platform::DecodedRune d = platform::DecodeRune(text_.substr(pos_));
      // A word ends at the first blank.
      if (internal::IsSpace(d.rune)) break;
      pos_ += d.width;
    }
    return text_.substr(start, pos_ - start);
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

platform::Result<std::int64_t> ScanFully(std::string_view text, char verb, IntType type) {
  TextReader reader(text);
  auto value = reader.readInt(verb, type);
  if (!value) {
    return platform::Fail(
        platform::Sprintf("failed to parse %q as %v: %v", text, type.name, value.error().Message()));
  }
  // Anything left after the number fails. For example, "12abc" reads 12, then finds the word
  // "abc".
  auto extra = reader.readWord();
  if (!extra) {
    return platform::Fail(
        platform::Sprintf("failed to parse %q as %v: %v", text, type.name, extra.error().Message()));
  }
  if (!extra->empty()) {
    return platform::Fail(
        platform::Sprintf("failed to parse %q as %v: extra characters %q", text, type.name, *extra));
  }
  return value;
}

}  // namespace cfgfile::types
