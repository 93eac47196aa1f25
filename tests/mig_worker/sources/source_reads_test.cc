/*
 * Unit tests for the helpers the source adapters share: HTTP-date parsing, the restore-record
 * check, bounded and exact body reads with their MD5 and rewind, the length-check messages, and
 * acceptance of ranged answers. PieceStream gives the readers at most seven bytes per call and
 * records how far they got, so tests can observe both split reads and over-reading.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "mig_worker/sources/body_read.h"
#include "mig_worker/sources/part_buffer.h"
#include "mig_worker/sources/gmt_time.h"
#include "mig_worker/sources/range_answer.h"
#include "mig_worker/sources/restore_record.h"
#include "tests/mig_worker/sources/source_test_util.h"

namespace worker {
namespace {

using testing::ReadAll;

// A stream that hands out its bytes in small pieces and counts what was taken from it.
class PieceStream final : public platform::http::ByteStream {
 public:
  explicit PieceStream(std::string data) : data_(std::move(data)) {}
  platform::Result<size_t> Read(char* dst, size_t n) override {
    // At most 7 bytes per call and never past the end; once the data is used up, each call returns
    // 0.
    n = std::min({n, size_t{7}, data_.size() - pos_});
    std::copy_n(data_.data() + pos_, n, dst);
    pos_ += n;
    return n;
  }
  size_t taken() const { return pos_; }

 private:
  std::string data_;
  size_t pos_ = 0;
};


// Base64 of the raw MD5 digest, which is the form ContentMD5 is compared against. The 16-byte
// digest encodes to 24 characters, well within out.
std::string Base64Md5(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
  unsigned char out[64];
  const int n = EVP_EncodeBlock(out, digest, static_cast<int>(len));
  return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n));
}

TEST(GMTTimeTest, ParsesTheHttpDateLayoutOnly) {
  struct Case {
    std::string text;
    int64_t want;  // -1: fails
  };
  // Only the exact padded layout with GMT is accepted. An unpadded day, another zone, an unknown
  // month, an impossible day or hour, trailing text and the ISO form all fail.
  const Case cases[] = {
      {"Mon, 02 Jan 2006 15:04:05 GMT", 1136214245},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Tue, 29 Feb 2028 23:59:59 GMT", 1835481599},
      {"Mon, 2 Jan 2006 15:04:05 GMT", -1},    // one-digit day
      {"Mon, 02 Jan 2006 15:04:05 UTC", -1},   // another zone
      {"Mon, 02 Foo 2006 15:04:05 GMT", -1},   // no month
      {"Mon, 30 Feb 2006 15:04:05 GMT", -1},   // no such day
      {"Mon, 02 Jan 2006 24:04:05 GMT", -1},   // no such hour
      {"Mon, 02 Jan 2006 15:04:05 GMT x", -1}, // trailing text
      {"2006-01-02T15:04:05Z", -1},
  };
  for (const auto& c : cases) {
    auto got = parseGMTToUnix(c.text);
    if (c.want < 0) {
      EXPECT_FALSE(got.has_value()) << c.text;
    } else {
      ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().Message();
      EXPECT_EQ(*got, c.want) << c.text;
    }
  }
  // Empty input gets its own message, separate from the "cannot parse" error given for a malformed
  // date.
  auto empty = parseGMTToUnix("");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().Message(), "time string is empty");
  auto short_day = parseGMTToUnix("Mon, 2 Jan 2006 15:04:05 GMT");
  EXPECT_NE(short_day.error().Message().find("cannot parse"), std::string::npos) << short_day.error().Message();
}

TEST(GMTTimeTest, FormattedDatesReadBack) {
  EXPECT_EQ(platform::FormatHttpDate(1136214245), "Mon, 02 Jan 2006 15:04:05 GMT");
  for (int64_t t : {int64_t{0}, int64_t{951782400}, int64_t{1735689599}, int64_t{4102444800}}) {
    EXPECT_EQ(parseGMTToUnix(platform::FormatHttpDate(t)).value(), t);
  }
}

TEST(RestoreRecordTest, UsableOnlyWhenFinishedWithAFutureExpiry) {
  const int64_t now = 1136214245;  // Mon, 02 Jan 2006 15:04:05 GMT
  struct Case {
    std::string record;
    bool usable;
  };
  // A record is usable only when ongoing-request is false and the expiry is strictly later than
  // now; an expiry equal to now is not usable. An ongoing restore, an unpadded or unparsable
  // expiry, and an empty record are all refused.
  const Case cases[] = {
      {R"(ongoing-request="false", expiry-date="Tue, 03 Jan 2006 00:00:00 GMT")", true},
      {R"(ongoing-request="false", expiry-date="Mon, 02 Jan 2006 15:04:05 GMT")", false},  // expires now
      {R"(ongoing-request="false", expiry-date="Sun, 01 Jan 2006 00:00:00 GMT")", false},
      {R"(ongoing-request="true")", false},
      {R"(ongoing-request="false", expiry-date="Tue, 3 Jan 2006 00:00:00 GMT")", false},  // unpadded day
      {R"(ongoing-request="false", expiry-date="someday")", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isRestoreRecordUsable(c.record, now), c.usable) << c.record;
}

TEST(BodyReadTest, BoundedReadStopsOneByteAfterTheExpectedLength) {
  const std::string data = "0123456789abcdefghij";  // 20 bytes
  struct Case {
    int64_t contentLength;
    size_t wantRead;
  };
  // The read takes at most contentLength + 1 bytes: 20 gives 20 (the stream ends), 25 gives 20, 10
  // gives 11, 0 gives 1, and -1 gives 0. The extra byte lets callers notice a longer source, and
  // the MD5 covers exactly the bytes that were read.
  const Case cases[] = {{20, 20}, {25, 20}, {10, 11}, {0, 1}, {-1, 0}};
  for (const auto& c : cases) {
    PieceStream stream(data);
    auto body = ReadBoundedBody(stream, c.contentLength);
    ASSERT_TRUE(body.has_value()) << body.error().Message();
    EXPECT_EQ(static_cast<size_t>(body->Size()), c.wantRead) << c.contentLength;
    EXPECT_EQ(stream.taken(), c.wantRead) << c.contentLength;
    const std::string expected = data.substr(0, c.wantRead);
    EXPECT_EQ(body->ContentMD5(), Base64Md5(expected));
    EXPECT_EQ(ReadAll(*body->Stream()), expected);
  }
}

// A read whose pieces straddle the digest's blocks, as a socket's reads do, carries the
// digest of its whole body.
TEST(BodyReadTest, AReadInPiecesCarriesTheDigestOfItsWholeBody) {
  // 3 × 65536 + 65 bytes read in 7-byte pieces means the pieces cross every 64 KiB boundary. The
  // fill varies each byte with its index.
  std::string data(3 * 65536 + 65, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + (i >> 12));
  PieceStream stream(data);
  auto body = ReadExactBody(stream, static_cast<int64_t>(data.size()));
  ASSERT_TRUE(body.has_value()) << body.error().Message();
  EXPECT_EQ(body->ContentMD5(), Base64Md5(data));
  EXPECT_TRUE(ReadAll(*body->Stream()) == data);
}

TEST(BodyReadTest, BodyRewindsForAResendAndReleasesItsBytesOnClose) {
  PieceStream stream("part bytes");
  auto body = ReadExactBody(stream, 10);
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(ReadAll(*body->Stream()), "part bytes");
  // After Rewind the same bytes can be read again. After Close any further read fails.
  ASSERT_TRUE(body->Stream()->Rewind().has_value());
  EXPECT_EQ(ReadAll(*body->Stream()), "part bytes");
  body->Stream()->Close();
  char c;
  EXPECT_FALSE(body->Stream()->Read(&c, 1).has_value());
}

TEST(BodyReadTest, ExactReadNeverReadsPastTheLengthAndFailsOnAnEarlyEnd) {
  PieceStream longer("0123456789");
  auto body = ReadExactBody(longer, 4);
  ASSERT_TRUE(body.has_value());
  // The exact read takes only the 4 bytes it needs from the longer stream.
  EXPECT_EQ(longer.taken(), 4u);
  EXPECT_EQ(ReadAll(*body->Stream()), "0123");

  PieceStream shorter("0123");
  auto cut = ReadExactBody(shorter, 9);
  ASSERT_FALSE(cut.has_value());
  // A stream that ends partway gives "unexpected EOF", and an empty stream gives plain "EOF".
  EXPECT_EQ(cut.error().Message(), "init bodyStream error: unexpected EOF");
  PieceStream none("");
  EXPECT_EQ(ReadExactBody(none, 3).error().Message(), "init bodyStream error: EOF");
}

TEST(BodyReadTest, LengthChecksNameEveryLength) {
  // The two-way check compares the size read with the expected length. The three-way check also
  // needs content_length to match, and both messages state every length they compared.
  EXPECT_TRUE(CheckLength2Way(5, 5).has_value());
  EXPECT_EQ(CheckLength2Way(0, -1).error().Message(),
            "get body stream size: 0 not match the actual content length: -1");
  EXPECT_TRUE(CheckLength3Way(5, 5, 5).has_value());
  EXPECT_EQ(CheckLength3Way(5, 5, 6).error().Message(),
            "get body stream size: 5 not match the actual content length: 5, or content_length: 6");
  EXPECT_FALSE(CheckLength3Way(4, 5, 5).has_value());
}

TEST(RangeAnswerTest, OnlyTheRangeAskedForIsAccepted) {
  YotUploadInfo part;
  part.uploadID = "u";
  part.rangeStart = 100;
  part.rangeEnd = 199;
  part.contentLength = 100;
  struct Case {
    int status;
    std::string contentRange;
    int64_t objectLength;
    bool ok;
  };
  // A 206 answer is accepted only when Content-Range names exactly 100-199 and its total is
  // objectLength or *. A 200 answer is refused for this part because its body would start at
  // offset 0, not 100.
  const Case cases[] = {
      {206, "bytes 100-199/1000", 1000, true},
      {206, "bytes 100-199/*", 1000, true},
      {206, "bytes 100-199/1001", 1000, false},  // the object changed length since it was looked at
      {206, "bytes 100-199/10000", 1000, false},
      {206, "bytes 0-99/1000", 1000, false},
      {206, "bytes 100-200/1000", 1000, false},
      {206, "", 1000, false},
      {206, "bytes 100-199", 1000, false},
      {206, "items 100-199/1000", 1000, false},
      {200, "", 1000, false},  // the whole object for a part
      {200, "", 200, false},   // from 100: not the whole object either
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckRangeAnswer(c.status, c.contentRange, part, c.objectLength).has_value(), c.ok)
        << c.status << " " << c.contentRange;
  }
  // A 200 answer is accepted when the requested range is the whole object. With range 0-199, an
  // object length of 200 passes and 201 fails.
  YotUploadInfo whole = part;
  whole.rangeStart = 0;
  whole.rangeEnd = 199;
  EXPECT_TRUE(CheckRangeAnswer(200, "", whole, 200).has_value());
  EXPECT_FALSE(CheckRangeAnswer(200, "", whole, 201).has_value());
}

}  // namespace
}  // namespace worker
