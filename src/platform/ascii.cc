/*
 * Case-insensitive comparison, case conversion and trimming for ASCII text, built on the
 * per-character AsciiLower and AsciiUpper.
 */
#include "platform/ascii.h"

#include <algorithm>

namespace platform {

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  // ranges::equal returns false for differing lengths before it compares any byte.
  return std::ranges::equal(a, b, [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  // The length is checked first, so substr never yields fewer bytes than the prefix.
  return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

bool EndsWithIgnoreCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && EqualsIgnoreCase(text.substr(text.size() - suffix.size()), suffix);
}

std::string_view TrimAsciiFront(std::string_view text, std::string_view bytes) {
  const size_t first = text.find_first_not_of(bytes);
  // Text made only of the trimmed bytes, or empty text, gives an empty view; the result views the
  // input, so it must not outlive it.
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

std::string_view TrimAsciiBack(std::string_view text, std::string_view bytes) {
  const size_t last = text.find_last_not_of(bytes);
  // last + 1 keeps the last byte not in bytes: trimming spaces from "ab  " gives "ab".
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

std::string_view TrimAscii(std::string_view text, std::string_view bytes) {
  return TrimAsciiBack(TrimAsciiFront(text, bytes), bytes);
}

}  // namespace platform
