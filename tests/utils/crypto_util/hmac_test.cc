#include "utils/crypto_util/hmac.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace crypto_util {
namespace {

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

// In this order on one thread: each key replaces the previous one, an empty key included.
TEST(HmacTest, KnownVectorsWithEachCallsOwnKey) {
  struct Case {
    std::string (*mac)(std::string_view, std::string_view);
    std::string key, data, hex;
  };
  const Case cases[] = {
      {HmacSha256, "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {HmacSha256, "", "The quick brown fox jumps over the lazy dog",
       "fb011e6154a19b9a4c767373c305275a5a69e8b68b0b4c9200c383dced19a416"},
      // A key longer than the block is hashed first (RFC 4231 case 6).
      {HmacSha256, std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {HmacSha1, "Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {HmacSha1, "", "", "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d"},
  };
  for (const Case& c : cases) EXPECT_EQ(Hex(c.mac(c.key, c.data)), c.hex) << c.key.size() << " " << c.data;
}

TEST(HmacTest, ThreadsSigningAtOnceEachGetTheirOwnResult) {
  const std::string expected = HmacSha256("Jefe", "what do ya want for nothing?");
  const std::string other = HmacSha256("key", "other");
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        const bool odd = (i + t) % 2 == 1;
        const std::string mac = odd ? HmacSha256("key", "other") : HmacSha256("Jefe", "what do ya want for nothing?");
        if (mac != (odd ? other : expected)) ++wrong[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace crypto_util
