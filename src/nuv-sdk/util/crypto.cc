/*
 * Computes a hex HMAC-SHA256 of a text, and an MD5 of exactly size bytes read from a stream,
 * returned as Base64.
 */
#include "nuv-sdk/util/crypto.h"

#include <array>

#include "platform/sprintf.h"
#include "utils/crypto_util/hex.h"
#include "utils/crypto_util/hmac.h"
#include "utils/crypto_util/md5.h"

namespace nuv::util {

std::string HmacSha256Hex(std::string_view key, std::string_view text) {
  return crypto_util::HexEncode(crypto_util::HmacSha256(key, text));
}

platform::Result<std::string> CalculateContentMD5(platform::http::ByteStream& reader, int64_t size) {
  // A negative size fails before anything is read.
  if (size < 0) return platform::Fail(platform::Sprintf("calculate content-md5 writing size %d != size %d", 0, size));
  auto md5 = crypto_util::Md5::Start();
  if (!md5) return platform::Fail(platform::Sprintf("calculate content-md5 occurs error: %v", md5.error()));
  std::array<char, 64 * 1024> buffer;
  int64_t remaining = size;
  while (remaining > 0) {
    // Reads in 64 KiB chunks and never asks for more than remains, so bytes after size stay
    // unread.
    auto n = reader.Read(buffer.data(), static_cast<size_t>(std::min<int64_t>(remaining, buffer.size())));
    if (!n) return platform::Fail(platform::Sprintf("calculate content-md5 occurs error: %v", n.error()));
    // A read of zero bytes before size is reached counts as end of stream and fails.
    if (*n == 0) return platform::Fail("calculate content-md5 occurs error: EOF");
    md5->Update(buffer.data(), *n);
    remaining -= static_cast<int64_t>(*n);
  }
  // The digest is taken only after exactly size bytes have gone through Update.
  return crypto_util::Md5Base64(std::move(*md5).Finish());
}

}  // namespace nuv::util
