#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cfgfile/types/bool.h"
#include "cfgfile/types/int.h"

namespace cfgfile::types {
namespace {

// The value, or the error text.
std::string parsed(platform::Result<std::int64_t> r) { return r ? std::to_string(*r) : r.error().Message(); }

TEST(ParseIntTest, ReadsTheNotationsOfEachMode) {
  struct Case {
    IntMode mode;
    std::string text;
    std::string want;
  };
  const std::vector<Case> cases = {
      {Dec, " 010 ", "10"},
      {Dec, "+7", "7"},
      {Dec, "0x10", "failed to parse \"0x10\" as int: extra characters \"x10\""},
      {Hex, "ff", "255"},
      {Hex, "-0x10", "-16"},
      {Oct, "17", "15"},
      {Oct, "8", "failed to parse \"8\" as int: expected integer"},
      {Dec | Hex, "0x1F90", "8080"},
      {Dec | Hex, "010", "10"},
      {Dec | Hex, "0X10", "failed to parse \"0X10\" as int: extra characters \"X10\""},
      {Dec | Hex, "0x", "failed to parse \"0x\" as int: strconv.ParseInt: parsing \"0x\": invalid syntax"},
      {Dec | Oct, "010", "8"},
      {Dec | Oct, "-010", "-8"},
      {Dec | Oct, "0x10", "failed to parse \"0x10\" as int: extra characters \"x10\""},
      {Hex | Oct, "10", "ambiguous integer value; must include '0' prefix"},
      {Hex | Oct, "010", "8"},
      {Hex | Oct, "0x10", "16"},
      {Dec | Hex | Oct, "0b101", "5"},
      {Dec | Hex | Oct, "0o17", "15"},
      {Dec | Hex | Oct, "017", "15"},
      {Dec | Hex | Oct, "0", "0"},
      {Dec | Hex | Oct, "09", "failed to parse \"09\" as int: extra characters \"9\""},
      {Dec | Hex | Oct, "1_000", "1000"},
      {Dec | Hex | Oct, "0x_1F", "31"},
      {Dec | Hex | Oct, "1__0", "failed to parse \"1__0\" as int: strconv.ParseInt: parsing \"1__0\": invalid syntax"},
      {Dec, "", "failed to parse \"\" as int: EOF"},
      {Dec, "-", "failed to parse \"-\" as int: EOF"},
      {Dec, "x1", "failed to parse \"x1\" as int: expected integer"},
      {Dec, "1\n2", "failed to parse \"1\\n2\" as int: unexpected newline"},
      {Dec, "12 34 56", "failed to parse \"12 34 56\" as int: extra characters \"34\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parsed(ParseInt(c.text, c.mode, kInt)), c.want) << c.text << " mode " << int(c.mode);
  }
}

TEST(ParseIntTest, RefusesValuesBeyondTheTypesLimits) {
  struct Case {
    IntType type;
    std::string text;
    std::string want;
  };
  const std::vector<Case> cases = {
      {kInt, "9223372036854775807", "9223372036854775807"},
      {kInt, "-9223372036854775808", "-9223372036854775808"},
      {kInt, "0x7FFFFFFFFFFFFFFF", "9223372036854775807"},
      {kInt, "-0x8000000000000000", "-9223372036854775808"},
      {kInt, "9223372036854775808",
       "failed to parse \"9223372036854775808\" as int: strconv.ParseInt: parsing \"9223372036854775808\": value out of range"},
      {kInt, "-9223372036854775809",
       "failed to parse \"-9223372036854775809\" as int: strconv.ParseInt: parsing \"-9223372036854775809\": value out of range"},
      {kInt, "99999999999999999999999",
       "failed to parse \"99999999999999999999999\" as int: strconv.ParseInt: parsing \"99999999999999999999999\": value out of range"},
      {kInt32, "2147483647", "2147483647"},
      {kInt32, "-2147483648", "-2147483648"},
      {kInt32, "2147483648", "failed to parse \"2147483648\" as int32: integer overflow on token 2147483648"},
      {kInt32, "-2147483649", "failed to parse \"-2147483649\" as int32: integer overflow on token -2147483649"},
      {kInt32, "0x80000000", "failed to parse \"0x80000000\" as int32: integer overflow on token 0x80000000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parsed(ParseInt(c.text, Dec | Hex, c.type)), c.want) << c.text;
  }
}

TEST(ParseBoolTest, AcceptsTheBooleanWordsInAnyCase) {
  for (const char* word : {"true", "yes", "on", "1", "TRUE", "Yes", "oN"}) {
    ASSERT_TRUE(ParseBool(word).has_value()) << word;
    EXPECT_TRUE(*ParseBool(word)) << word;
  }
  for (const char* word : {"false", "no", "off", "0", "FALSE", "No"}) {
    ASSERT_TRUE(ParseBool(word).has_value()) << word;
    EXPECT_FALSE(*ParseBool(word)) << word;
  }
  EXPECT_EQ(ParseBool("Maybe").error().Message(), "failed to parse bool `maybe`");
  EXPECT_EQ(ParseBool(" yes").error().Message(), "failed to parse bool ` yes`");
  EXPECT_EQ(ParseBool("a`B").error().Message(), "failed to parse bool \"a`b\"");
  EXPECT_EQ(ParseBool("JA\xC3\x89").error().Message(), "failed to parse bool `ja\xC3\xA9`");
}

}  // namespace
}  // namespace cfgfile::types
