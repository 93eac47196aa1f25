/*
 * Encodes bytes as standard padded base64 and decodes it back, skipping CR and LF in the input.
 * The decoder packs sextets into a 24-bit group and emits three bytes per full quantum; padding
 * ends decoding, and each error names the input offset where it was found.
 */
#include "agent/base64.h"

#include "platform/sprintf.h"

namespace agent {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int SextetOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string Base64Encode(const std::vector<uint8_t>& bytes) {
  std::string out;
  // Four characters per started group of three bytes: 5 bytes reserve 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t group = uint32_t{bytes[i]} << 16;
    if (n > 1) group |= uint32_t{bytes[i + 1]} << 8;
    if (n > 2) group |= bytes[i + 2];
    out.push_back(kAlphabet[(group >> 18) & 63]);
    out.push_back(kAlphabet[(group >> 12) & 63]);
    // A last group of one byte gives two characters and "==", one of two bytes gives three
    // characters and "=".
    out.push_back(n > 1 ? kAlphabet[(group >> 6) & 63] : '=');
    out.push_back(n > 2 ? kAlphabet[group & 63] : '=');
  }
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
    if (filled == 0 && padding == 0) quantumStart = i;
    if (c == '=') {
      // Only the last one or two places of the final quantum may be padding.
      if (filled < 2) return platform::Fail(platform::Sprintf("illegal base64 data at input byte %d", i));
      ++padding;
      if (filled + padding == 4) {
        // Shifts the partial group up to 24 bits: 2 sextets and 2 padding leave one byte at the
        // top, 3 sextets and 1 padding leave two.
        group <<= 6 * padding;
        out.push_back(static_cast<uint8_t>(group >> 16));
        if (padding == 1) out.push_back(static_cast<uint8_t>(group >> 8));
        // Only line breaks may follow the final padding.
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
  // A trailing partial quantum, unpadded or short of padding, is rejected at the offset of its
  // first character.
  if (filled != 0 || padding != 0) {
    return platform::Fail(platform::Sprintf("illegal base64 data at input byte %d", quantumStart));
  }
  return out;
}

}  // namespace agent
