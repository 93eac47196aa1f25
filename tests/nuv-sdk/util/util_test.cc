/*
 * Checks the SDK's small helpers against fixed answers: byte-wise URI escaping, HMAC-SHA256 as
 * hex, Base64 Content-MD5 of a stream with its short-read and size-mismatch errors, version-4 UUID
 * form and uniqueness, and UTC ISO 8601 formatting.
 */
#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include <regex>
#include <set>

#include "nuv-sdk/nuv/body.h"
#include "nuv-sdk/util/crypto.h"
#include "nuv-sdk/util/time.h"
#include "nuv-sdk/util/uri.h"
#include "nuv-sdk/util/uuid.h"

namespace nuv::util {
namespace {

TEST(UriEncodeTest, EscapesByteByByte) {
  struct Case {
    std::string in;
    bool encode_slash;
    std::string out;
  } cases[] = {
      {"a b/c", false, "a%20b/c"},
      {"a b/c", true, "a%20b%2Fc"},
      {"AZaz09-_.~", true, "AZaz09-_.~"},
      {"k:v+=&?", true, "k%3Av%2B%3D%26%3F"},
      {"\xc3\xa9", false, "%C3%A9"},
      {std::string("\0\xff", 2), true, "%00%FF"},
  };
  // Unreserved bytes pass through, and so does slash unless encode_slash is set. Every other byte
  // becomes %XX in uppercase hex, so the bytes C3 A9 give %C3%A9. The last case builds its string
  // with length 2 to keep the embedded NUL.
  for (const auto& c : cases) EXPECT_EQ(UriEncode(c.in, c.encode_slash), c.out) << c.in;
}

TEST(HmacSha256HexTest, KnownVector) {
  // RFC 4231 test case 2.
  EXPECT_EQ(HmacSha256Hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(CalculateContentMD5Test, DigestsAndErrors) {
  auto stream = NewBytesStream("hello");
  EXPECT_EQ(CalculateContentMD5(*stream, 5).value(), "XUFAKrxLKna5cZ2REBfFkg==");
  stream = NewBytesStream("");
  EXPECT_EQ(CalculateContentMD5(*stream, 0).value(), "1B2M2Y8AsgTpgAmY7PhCfg==");
  stream = NewBytesStream("abcd");
  auto short_read = CalculateContentMD5(*stream, 10);
  ASSERT_FALSE(short_read);
  EXPECT_EQ(short_read.error().Message(), "calculate content-md5 occurs error: EOF");
  // The same stream is reused after the short read, and the message sets the bytes written against
  // the size asked.
  auto negative = CalculateContentMD5(*stream, -1);
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().Message(), "calculate content-md5 writing size 0 != size -1");
}

TEST(NewUUIDTest, VersionFourCanonicalForm) {
  // Lowercase hex in 8-4-4-4-12 groups, with version digit 4 and a variant digit of 8, 9, a or b.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string id = NewUUID();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(FormatISO8601DateTest, UtcFields) {
  EXPECT_EQ(FormatISO8601Date(0), "1970-01-01T00:00:00Z");
  // 1700000000 s is 19675 whole days plus 80000 s, which is 22:13:20 into the day.
  EXPECT_EQ(FormatISO8601Date(1700000000), "2023-11-14T22:13:20Z");
  EXPECT_EQ(FormatISO8601Date(951782400), "2000-02-29T00:00:00Z");
  EXPECT_EQ(FormatISO8601Date(253402300799), "9999-12-31T23:59:59Z");
  // Past year 9999 the year grows to five digits rather than being clamped.
  EXPECT_EQ(FormatISO8601Date(253402300800), "10000-01-01T00:00:00Z");
  EXPECT_NEAR(static_cast<double>(NowUTCSeconds()), static_cast<double>(time(nullptr)), 2.0);
}

}  // namespace
}  // namespace nuv::util
