#include "platform/query_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

TEST(QueryEscapeTest, EscapesEverythingButUnreserved) {
  EXPECT_EQ(QueryEscape("AZaz09-_.~"), "AZaz09-_.~");
  EXPECT_EQ(QueryEscape("a b+c/d?e=f&g%"), "a+b%2Bc%2Fd%3Fe%3Df%26g%25");
  EXPECT_EQ(QueryEscape(std::string("\x00\xff\xc3\xa9", 4)), "%00%FF%C3%A9");
  EXPECT_EQ(QueryEscape(""), "");
}

TEST(QueryEscapeTest, UnescapeReversesEscape) {
  const std::string all_bytes = [] {
    std::string s;
    for (int c = 0; c < 256; ++c) s += static_cast<char>(c);
    return s;
  }();
  auto back = QueryUnescape(QueryEscape(all_bytes));
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_EQ(*back, all_bytes);
}

TEST(QueryEscapeTest, UnescapeReadsPlusAndEitherCase) {
  EXPECT_EQ(QueryUnescape("a+b%20c%2b%2Fd").value(), "a b c+/d");
  EXPECT_EQ(QueryUnescape("%e4%B8%ad").value(), "\xe4\xb8\xad");
}

TEST(QueryEscapeTest, UnescapeFailsOnMalformedPercent) {
  struct Case {
    const char* input;
    const char* error;
  } cases[] = {
      {"a%zz", R"(invalid URL escape "%zz")"},
      {"%4", R"(invalid URL escape "%4")"},
      {"x%", R"(invalid URL escape "%")"},
      {"%g1b", R"(invalid URL escape "%g1")"},
      {"%\xff\x41", R"(invalid URL escape "%\xffA")"},
  };
  for (const auto& c : cases) {
    auto r = QueryUnescape(c.input);
    ASSERT_FALSE(r.has_value()) << c.input;
    EXPECT_EQ(r.error().Message(), c.error) << c.input;
  }
}

}  // namespace
}  // namespace platform
