/*
 * Pins the ASCII helpers to the C locale on all 256 byte values, then checks case-insensitive
 * equality, prefix and suffix tests, and trimming of a chosen byte set from either end.
 */
#include "platform/ascii.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace platform {
namespace {

// The C locale's classes and mappings, byte for byte; bytes above 0x7F are left alone.
TEST(AsciiTest, AgreesWithTheCLocaleOnEveryByte) {
  // Bytes go through unsigned char because the <cctype> functions accept only unsigned char values
  // or EOF.
  for (int b = 0; b < 256; ++b) {
    const auto c = static_cast<unsigned char>(b);
    SCOPED_TRACE(b);
    EXPECT_EQ(IsAsciiAlnum(c), std::isalnum(c) != 0);
    EXPECT_EQ(IsAsciiHexDigit(c), std::isxdigit(c) != 0);
    EXPECT_EQ(IsAsciiLower(c), std::islower(c) != 0);
    // Both sides are cast to char so the comparison holds where char is signed and the byte is
    // above 0x7F.
    EXPECT_EQ(AsciiLower(static_cast<char>(c)), static_cast<char>(std::tolower(c)));
    EXPECT_EQ(AsciiUpper(static_cast<char>(c)), static_cast<char>(std::toupper(c)));
    EXPECT_EQ(kAsciiSpace.find(static_cast<char>(c)) != std::string_view::npos, std::isspace(c) != 0);
  }
}

TEST(AsciiTest, CaseInsensitiveComparisons) {
  EXPECT_TRUE(EqualsIgnoreCase("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(EqualsIgnoreCase("Content-Length", "Content-Lengt"));
  EXPECT_FALSE(EqualsIgnoreCase("\xc3\xa9", "\xc3\x89"));  // é and É are not ASCII letters
  EXPECT_TRUE(EqualsIgnoreCase("", ""));
  EXPECT_TRUE(StartsWithIgnoreCase("X-Cos-Meta-Name", "x-cos-meta-"));
  // A prefix longer than the text gives false.
  EXPECT_FALSE(StartsWithIgnoreCase("X-Cos", "x-cos-meta-"));
  EXPECT_TRUE(EndsWithIgnoreCase("Files.Example.COM", ".example.com"));
  EXPECT_FALSE(EndsWithIgnoreCase("com", ".example.com"));
}

TEST(AsciiTest, TrimsTheBytesAsked) {
  struct Case {
    std::string_view text, bytes, front, back, both;
  };
  const Case cases[] = {
      {" \t a b \r\n", kAsciiSpace, "a b \r\n", " \t a b", "a b"},
      {"\v\f", kAsciiSpace, "", "", ""},
      {"", kAsciiSpace, "", "", ""},
      {"//a/b//", "/", "a/b//", "//a/b", "a/b"},
      {" \ta\r", " \t", "a\r", " \ta\r", "a\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(TrimAsciiFront(c.text, c.bytes), c.front);
    EXPECT_EQ(TrimAsciiBack(c.text, c.bytes), c.back);
    EXPECT_EQ(TrimAscii(c.text, c.bytes), c.both);
  }
}

}  // namespace
}  // namespace platform
