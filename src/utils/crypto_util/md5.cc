/*
 * Wraps a libcrypto digest context in a move-only MD5 object. Start initializes the context with
 * the algorithm fetched once, Update feeds bytes, and Finish writes the 16-byte digest and
 * releases the context. Md5Of runs these three steps over a single buffer, and the two formatters
 * turn a digest into Base64 or hex text.
 */
#include "utils/crypto_util/md5.h"

#include <openssl/evp.h>

#include "utils/crypto_util/hex.h"

namespace crypto_util {
namespace {

// Fetched once: an implicit fetch by every context's start takes a lock on the provider's
// store, and every body of the transfer path starts one.
const EVP_MD* Algorithm() {
  // If this fetch returns null, every Start fails.
  static const EVP_MD* const md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return md5;
}

}  // namespace

void Md5::ContextFree::operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }

platform::Result<Md5> Md5::Start() {
  std::unique_ptr<EVP_MD_CTX, ContextFree> ctx(EVP_MD_CTX_new());
  if (!ctx || !Algorithm() || EVP_DigestInit_ex(ctx.get(), Algorithm(), nullptr) != 1) {
    return platform::Fail("cannot start MD5");
  }
  return Md5(std::move(ctx));
}

void Md5::Update(const void* data, size_t n) { EVP_DigestUpdate(ctx_.get(), data, n); }

Md5Digest Md5::Finish() && {
  Md5Digest digest{};
  EVP_DigestFinal_ex(ctx_.get(), digest.data(), nullptr);
  // Frees the context right away instead of when the object is destroyed.
  ctx_.reset();
  return digest;
}

platform::Result<Md5Digest> Md5Of(std::string_view bytes) {
  auto md5 = Md5::Start();
  if (!md5) return platform::Fail(md5.error());
  md5->Update(bytes);
  return std::move(*md5).Finish();
}

std::string Md5Base64(const Md5Digest& digest) {
  // Sixteen bytes need 4*6 = 24 characters. The extra byte holds the terminator that
  // EVP_EncodeBlock writes.
  unsigned char encoded[4 * ((sizeof digest + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(encoded, digest.data(), static_cast<int>(digest.size()));
  return std::string(reinterpret_cast<const char*>(encoded), static_cast<size_t>(n));
}

std::string Md5Hex(const Md5Digest& digest) {
  return HexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace crypto_util
