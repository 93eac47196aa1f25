/*
 * Small text helpers for the fake's wire handling: ASCII lower-casing, strftime formatting of Unix
 * seconds in UTC, and lookup of percent-decoded query parameters.
 */
#include "tests/fakes/yot/wire_text.h"

#include <cctype>
#include <ctime>

namespace fakes {

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string UtcText(int64_t seconds, const char* format) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  std::strftime(text, sizeof text, format, &tm);
  return text;
}

// Scans in wire order and compares names exactly, so case matters.
const std::string* FindQueryParam(const QueryParams& params, std::string_view name) {
  for (const auto& [n, v] : params) {
    if (n == name) return &v;
  }
  return nullptr;
}

}  // namespace fakes
