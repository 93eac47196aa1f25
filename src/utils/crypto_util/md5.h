#pragma once

#include <openssl/types.h>

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace crypto_util {

using Md5Digest = std::array<unsigned char, 16>;

// The MD5 of a message fed in pieces as its bytes arrive, while they are still in the cache.
// Move-only; one thread at a time.
class Md5 {
 public:
  // Fails when libcrypto has no memory for a context or offers no MD5 (a provider that
  // leaves it out). Once started, feeding and finishing cannot fail.
  static platform::Result<Md5> Start();

  void Update(const void* data, size_t n);
  void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }
  // The digest of every byte fed; the hash is spent.
  Md5Digest Finish() &&;

 private:
  struct ContextFree {
    void operator()(EVP_MD_CTX* ctx) const;
  };
  explicit Md5(std::unique_ptr<EVP_MD_CTX, ContextFree> ctx) : ctx_(std::move(ctx)) {}

  std::unique_ptr<EVP_MD_CTX, ContextFree> ctx_;
};

// The MD5 of bytes that are all at hand.
platform::Result<Md5Digest> Md5Of(std::string_view bytes);

// The two texts a digest travels as: standard Base64 (Content-Md5) and lower-case hex (ETags).
std::string Md5Base64(const Md5Digest& digest);
std::string Md5Hex(const Md5Digest& digest);

}  // namespace crypto_util
