/*
 * Encodes bytes as standard or URL-safe Base64 through libcrypto's block encoder, and decodes by
 * hand. The decoder packs four sextets into a 24-bit group and emits three bytes per group,
 * accepting '=' only at the end of the final group. Line breaks are skipped anywhere in the input.
 */
#include "utils/crypto_util/base64.h"

#include <openssl/evp.h>

#include <algorithm>

#include "platform/sprintf.h"

namespace crypto_util {
namespace {

int SextetOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  // Every started group of three bytes takes four characters, so 4 bytes reserve 4*((4+2)/3) = 8.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  // n counts the characters written, without the terminator EVP_EncodeBlock adds.
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string Base64UrlEncode(std::string_view bytes) {
  std::string out = Base64Encode(bytes);
  std::ranges::replace(out, '+', '-');
  std::ranges::replace(out, '/', '_');
  return out;
}

platform::Result<std::vector<uint8_t>> Base64Decode(std::string_view text) {
  std::vector<uint8_t> out;
  uint32_t group = 0;
  int filled = 0;   // sextets in the current quantum
  int padding = 0;  // '=' seen in the current quantum
  size_t quantumStart = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') continue;
    // Remembers where the current group began, so an unfinished group at the end is reported
    // there.
    if (filled == 0 && padding == 0) quantumStart = i;
    if (c == '=') {
      // Only the last one or two places of the final quantum may be padding.
      if (filled < 2) return platform::Fail(platform::Sprintf("illegal base64 data at input byte %d", i));
      ++padding;
      if (filled + padding == 4) {
        // Padding stands in for missing sextets. For "QQ==", the group holds 16<<6|16 = 1040, and
        // shifting by 12 gives 0x410000, whose top byte 0x41 is the one output byte.
        group <<= 6 * padding;
        out.push_back(static_cast<uint8_t>(group >> 16));
        if (padding == 1) out.push_back(static_cast<uint8_t>(group >> 8));
        // After the padded group, only line breaks may follow.
        for (size_t j = i + 1; j < text.size(); ++j) {
          if (text[j] != '\r' && text[j] != '\n') {
            return platform::Fail(platform::Sprintf("illegal base64 data at input byte %d", j));
          }
        }
        return out;
      }
      continue;
    }
    const int sextet = SextetOf(c);
    // A real sextet after any '=' fails, so padding cannot sit in the middle.
    if (sextet < 0 || padding > 0) return platform::Fail(platform::Sprintf("illegal base64 data at input byte %d", i));
    group = (group << 6) | static_cast<uint32_t>(sextet);
    if (++filled == 4) {
      out.push_back(static_cast<uint8_t>(group >> 16));
      out.push_back(static_cast<uint8_t>(group >> 8));
      out.push_back(static_cast<uint8_t>(group));
      group = 0;
      filled = 0;
    }
  }
  // Input ending inside a group, such as "QQ" with no padding, fails.
  if (filled != 0 || padding != 0) {
    return platform::Fail(platform::Sprintf("illegal base64 data at input byte %d", quantumStart));
  }
  return out;
}

}  // namespace crypto_util
