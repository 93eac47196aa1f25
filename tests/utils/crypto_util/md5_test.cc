#include "utils/crypto_util/md5.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace crypto_util {
namespace {

TEST(Md5Test, KnownDigestsInBothTexts) {
  const struct {
    std::string text, hex, base64;
  } known[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e", "1B2M2Y8AsgTpgAmY7PhCfg=="},
      {"abc", "900150983cd24fb0d6963f7d28e17f72", "kAFQmDzST7DWlj99KOF/cg=="},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0", "+WtpfXy3k41SWi8xqvFh0A=="},
      // Longer than one block: the padding spills into a second.
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a", "V+30oivjyVWsSdouIQe2eg=="},
  };
  for (const auto& k : known) {
    const Md5Digest digest = Md5Of(k.text).value();
    EXPECT_EQ(Md5Hex(digest), k.hex) << k.text;
    EXPECT_EQ(Md5Base64(digest), k.base64) << k.text;
  }
}

// A body arrives in pieces of whatever size its reads return, and two bodies are read at once
// on one thread: each digest is its own body's, whatever the split.
TEST(Md5Test, PiecesOfAnySizeMakeTheWholeDigest) {
  std::mt19937 random(7);
  std::string first(5000, '\0'), second(3333, '\0');
  for (auto& c : first) c = static_cast<char>(random());
  for (auto& c : second) c = static_cast<char>(random());
  for (const size_t piece : {size_t{1}, size_t{7}, size_t{63}, size_t{64}, size_t{65}, size_t{4096}}) {
    Md5 a = Md5::Start().value();
    Md5 b = Md5::Start().value();
    for (size_t at = 0; at < first.size(); at += piece) {
      a.Update(std::string_view(first).substr(at, piece));
      if (at < second.size()) b.Update(std::string_view(second).substr(at, piece));
    }
    EXPECT_EQ(std::move(a).Finish(), Md5Of(first).value()) << piece;
    EXPECT_EQ(std::move(b).Finish(), Md5Of(second).value()) << piece;
  }
}

}  // namespace
}  // namespace crypto_util
