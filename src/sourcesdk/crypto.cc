/*
 * Computes raw SHA-1 and SHA-256 digests through OpenSSL's one-shot EVP_Digest and returns the
 * bytes as a binary string.
 */
#include "sourcesdk/crypto.h"

#include <openssl/evp.h>

#include <array>

namespace sourcesdk {
namespace {

std::string Digest(const EVP_MD* md, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr);
  // len is the digest's real size (20 bytes for SHA-1, 32 for SHA-256), not the buffer's
  // EVP_MAX_MD_SIZE.
  return std::string(reinterpret_cast<const char*>(out.data()), len);
}

}  // namespace

std::string Sha1(std::string_view data) { return Digest(EVP_sha1(), data); }
std::string Sha256(std::string_view data) { return Digest(EVP_sha256(), data); }

}  // namespace sourcesdk
