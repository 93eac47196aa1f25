#include "utils/crypto_util/rsa.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <thread>
#include <vector>

#include "utils/crypto_util/constant_time.h"
#include "utils/crypto_util/plaintext_cache.h"

namespace crypto_util {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

std::string Pem(EVP_PKEY* key, bool pkcs8) {
  std::unique_ptr<BIO, decltype(&BIO_free_all)> bio(BIO_new(BIO_s_mem()), &BIO_free_all);
  const int ok = pkcs8 ? PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
                       : PEM_write_bio_PrivateKey_traditional(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(ok, 1);
  char* data = nullptr;
  long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(length));
}

std::string Encrypt(EVP_PKEY* key, std::string_view plain) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr), &EVP_PKEY_CTX_free);
  EXPECT_EQ(EVP_PKEY_encrypt_init(ctx.get()), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), 1);
  size_t length = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(plain.data());
  EXPECT_EQ(EVP_PKEY_encrypt(ctx.get(), nullptr, &length, in, plain.size()), 1);
  std::string out(length, '\0');
  EXPECT_EQ(EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length, in, plain.size()), 1);
  out.resize(length);
  return out;
}

class RsaDecryptTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { key_ = EVP_RSA_gen(2048); }
  static void TearDownTestSuite() { EVP_PKEY_free(key_); }
  void TearDown() override { SetPrivateKey(""); }
  static EVP_PKEY* key_;
};
EVP_PKEY* RsaDecryptTest::key_ = nullptr;

TEST_F(RsaDecryptTest, DecryptsWithPkcs8KeyAfterLeadingText) {
  SetPrivateKey("key for the agent\n" + Pem(key_, true));
  const std::string secret("AK\0\xff\x80 plain", 12);
  auto plain = RsaDecrypt(Encrypt(key_, secret));
  ASSERT_TRUE(plain.has_value()) << plain.error().Message();
  EXPECT_EQ(*plain, secret);
  auto empty = RsaDecrypt(Encrypt(key_, ""));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "");
}

TEST_F(RsaDecryptTest, KeyErrors) {
  const std::string ciphertext = Encrypt(key_, "secret");
  SetPrivateKey("");
  EXPECT_EQ(RsaDecrypt(ciphertext).error().Message(), "private key error");
  SetPrivateKey("-----BEGIN PRIVATE KEY-----\nnot base64 at all!\n-----END PRIVATE KEY-----\n");
  EXPECT_EQ(RsaDecrypt(ciphertext).error().Message(), "private key error");

  // A PKCS#1 block is a PEM block but no PKCS#8 key.
  SetPrivateKey(Pem(key_, false));
  auto pkcs1 = RsaDecrypt(ciphertext);
  ASSERT_FALSE(pkcs1.has_value());
  EXPECT_TRUE(pkcs1.error().Message().starts_with("failed to parse PKCS#8 private key")) << pkcs1.error().Message();

  KeyPtr ec(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  SetPrivateKey(Pem(ec.get(), true));
  EXPECT_EQ(RsaDecrypt(ciphertext).error().Message(), "private key is not an RSA key");
}

TEST_F(RsaDecryptTest, CiphertextErrors) {
  SetPrivateKey(Pem(key_, true));
  std::string tampered = Encrypt(key_, "secret");
  tampered[0] = static_cast<char>(tampered[0] ^ 0x55);
  EXPECT_EQ(RsaDecrypt(tampered).error().Message(), "rsa decryption error");
  EXPECT_EQ(RsaDecrypt("short").error().Message(), "rsa decryption error");
  EXPECT_EQ(RsaDecrypt("").error().Message(), "rsa decryption error");
}

TEST_F(RsaDecryptTest, RepeatedCiphertextsFromManyThreads) {
  SetPrivateKey(Pem(key_, true));
  const std::vector<std::string> plains = {"source-ak", "source-sk", "dest-ak", "dest-sk"};
  std::vector<std::string> ciphertexts;
  for (const auto& plain : plains) ciphertexts.push_back(Encrypt(key_, plain));
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const size_t field = static_cast<size_t>(i + t) % plains.size();
        auto plain = RsaDecrypt(ciphertexts[field]);
        if (!plain || *plain != plains[field]) ++wrong[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

// A key installed later decrypts with itself only: nothing decrypted by the key before it
// is answered from memory.
TEST_F(RsaDecryptTest, AnotherKeyForgetsWhatTheFormerOneDecrypted) {
  SetPrivateKey(Pem(key_, true));
  const std::string ciphertext = Encrypt(key_, "secret");
  ASSERT_EQ(RsaDecrypt(ciphertext).value_or(""), "secret");

  KeyPtr other(EVP_RSA_gen(2048), &EVP_PKEY_free);
  SetPrivateKey(Pem(other.get(), true));
  EXPECT_EQ(RsaDecrypt(ciphertext).error().Message(), "rsa decryption error");
  SetPrivateKey("");
  EXPECT_EQ(RsaDecrypt(ciphertext).error().Message(), "private key error");
  SetPrivateKey(Pem(key_, true));
  EXPECT_EQ(RsaDecrypt(ciphertext).value_or(""), "secret");
}

TEST(PlaintextCacheTest, DropsTheLeastRecentlyUsedBeyondItsCapacity) {
  PlaintextCache cache(2);
  cache.Insert("cipher-a", "a");
  cache.Insert("cipher-b", "b");
  EXPECT_EQ(cache.Find("cipher-a"), "a");
  cache.Insert("cipher-c", "c");
  EXPECT_EQ(cache.Find("cipher-b"), std::nullopt);
  EXPECT_EQ(cache.Find("cipher-a"), "a");
  EXPECT_EQ(cache.Find("cipher-c"), "c");
  cache.Insert("cipher-a", "changed");
  EXPECT_EQ(cache.Find("cipher-a"), "a");

  PlaintextCache none(0);
  none.Insert("cipher-a", "a");
  EXPECT_EQ(none.Find("cipher-a"), std::nullopt);
}

TEST(ConstantTimeEqualsTest, ComparesWholeStrings) {
  EXPECT_TRUE(ConstantTimeEquals("", ""));
  EXPECT_TRUE(ConstantTimeEquals(std::string_view("a\0b", 3), std::string_view("a\0b", 3)));
  EXPECT_FALSE(ConstantTimeEquals(std::string_view("a\0b", 3), std::string_view("a\0c", 3)));
  EXPECT_FALSE(ConstantTimeEquals("token", "token2"));
  EXPECT_FALSE(ConstantTimeEquals("", "x"));
}

}  // namespace
}  // namespace crypto_util
