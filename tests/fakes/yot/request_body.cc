#include "tests/fakes/yot/request_body.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <utility>

#include "tests/fakes/yot/loopback_http_server.h"

namespace fakes {
namespace {

// Beyond the largest single put a store takes, a claimed length reserves no more.
constexpr uint64_t kLargestReserved = uint64_t{5} << 30;

// The body's length when its head gives one without a transfer coding.
std::optional<uint64_t> DeclaredLength(const httplib::Request& req) {
  if (req.has_header("Transfer-Encoding") || !req.has_header("Content-Length")) return std::nullopt;
  const std::string text = req.get_header_value("Content-Length");
  uint64_t length = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return length;
}

}  // namespace

std::string RequestBody::Md5Hex() const { return crypto_util::Md5Hex(md5); }

std::string RequestBody::Md5Base64() const { return crypto_util::Md5Base64(md5); }

RequestBody ReceiveBody(const httplib::Request& req, const httplib::ContentReader* reader, BodyBuffers& buffers) {
  RequestBody body;
  // Throws when libcrypto cannot hash: the request then gets a 500.
  crypto_util::Md5 md5 = crypto_util::Md5::Start().value();
  const auto hash = [&](const char* data, size_t n) { md5.Update(data, n); };
  if (reader) {
    const std::optional<uint64_t> length = DeclaredLength(req);
    body.bytes = buffers.Take(std::min(length.value_or(0), kLargestReserved));
    if (length && *length <= kLargestReserved) {
      // Straight from the socket into the body: the library's reader hands bodies on in
      // pieces of 4 KiB, each through a copy of its own.
      body.bytes.resize_and_overwrite(*length, [&](char* data, size_t n) {
        const size_t got = LoopbackHttpServer::ReadCurrentBody(data, n, hash);
        body.complete = got == n;
        return got;
      });
    } else {
      body.complete = (*reader)([&](const char* data, size_t n) {
        body.bytes.append(data, n);
        hash(data, n);
        return true;
      });
    }
  }
  body.md5 = std::move(md5).Finish();
  return body;
}

}  // namespace fakes
