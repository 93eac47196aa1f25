#include "nuv-sdk/util/crypto.h"

#include <openssl/evp.h>

#include <array>
#include <memory>

#include "platform/sprintf.h"
#include "utils/crypto_util/hex.h"
#include "utils/crypto_util/hmac.h"

namespace nuv::util {

std::string HmacSha256Hex(std::string_view key, std::string_view text) {
  return crypto_util::HexEncode(crypto_util::HmacSha256(key, text));
}

platform::Result<std::string> CalculateContentMD5(platform::http::ByteStream& reader, int64_t size) {
  if (size < 0) return platform::Fail(platform::Sprintf("calculate content-md5 writing size %d != size %d", 0, size));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr);
  std::array<char, 64 * 1024> buffer;
  int64_t remaining = size;
  while (remaining > 0) {
    auto n = reader.Read(buffer.data(), static_cast<size_t>(std::min<int64_t>(remaining, buffer.size())));
    if (!n) return platform::Fail(platform::Sprintf("calculate content-md5 occurs error: %v", n.error()));
    if (*n == 0) return platform::Fail("calculate content-md5 occurs error: EOF");
    EVP_DigestUpdate(ctx.get(), buffer.data(), *n);
    remaining -= static_cast<int64_t>(*n);
  }
  unsigned char digest[16];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  unsigned char encoded[32];
  const int encoded_length = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
  return std::string(reinterpret_cast<char*>(encoded), static_cast<size_t>(encoded_length));
}

}  // namespace nuv::util
