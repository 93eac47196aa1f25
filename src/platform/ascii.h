#pragma once

#include <string>
#include <string_view>

// ASCII character classes, case mappings and trimming, whatever the process locale says:
// URLs, header names, signatures, escapes and the keywords of configuration files and
// records are defined over these bytes, and a byte above 0x7F is never a letter here.
namespace platform {

constexpr bool IsAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool IsAsciiLower(unsigned char c) { return c >= 'a' && c <= 'z'; }
constexpr bool IsAsciiUpper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool IsAsciiAlpha(unsigned char c) { return IsAsciiLower(c) || IsAsciiUpper(c); }
constexpr bool IsAsciiAlnum(unsigned char c) { return IsAsciiDigit(c) || IsAsciiAlpha(c); }
constexpr bool IsAsciiHexDigit(unsigned char c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

constexpr char AsciiLower(char c) { return IsAsciiUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char AsciiUpper(char c) { return IsAsciiLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }
std::string AsciiLower(std::string_view text);
std::string AsciiUpper(std::string_view text);

// Equal byte for byte once ASCII letters are folded to one case.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);
bool EndsWithIgnoreCase(std::string_view text, std::string_view suffix);

// The white space of the C locale: blank, tab, line feed, vertical tab, form feed, return.
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";

// text without the leading, trailing or both runs of bytes found in `bytes`.
std::string_view TrimAsciiFront(std::string_view text, std::string_view bytes = kAsciiSpace);
std::string_view TrimAsciiBack(std::string_view text, std::string_view bytes = kAsciiSpace);
std::string_view TrimAscii(std::string_view text, std::string_view bytes = kAsciiSpace);

}  // namespace platform
