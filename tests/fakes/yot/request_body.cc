#include "tests/fakes/yot/request_body.h"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>

#include "tests/fakes/yot/v1_verifier.h"

namespace fakes {
namespace {

// Beyond the largest single put a store takes, a claimed length reserves no more.
constexpr uint64_t kLargestReserved = uint64_t{5} << 30;

uint64_t DeclaredLength(const httplib::Request& req) {
  const std::string text = req.get_header_value("Content-Length");
  uint64_t length = 0;
  std::from_chars(text.data(), text.data() + text.size(), length);
  return std::min(length, kLargestReserved);
}

}  // namespace

std::string RequestBody::Md5Hex() const { return Md5HexOfDigest(md5); }

std::string RequestBody::Md5Base64() const { return Md5Base64OfDigest(md5); }

RequestBody ReceiveBody(const httplib::Request& req, const httplib::ContentReader* reader, BodyBuffers& buffers) {
  RequestBody body;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md5(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(md5.get(), EVP_md5(), nullptr);
  if (reader) {
    body.bytes = buffers.Take(DeclaredLength(req));
    (*reader)([&](const char* data, size_t n) {
      body.bytes.append(data, n);
      EVP_DigestUpdate(md5.get(), data, n);
      return true;
    });
  }
  unsigned int length = 0;
  EVP_DigestFinal_ex(md5.get(), body.md5.data(), &length);
  return body;
}

}  // namespace fakes
