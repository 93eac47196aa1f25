/*
 * Percent-encodes text byte by byte, keeping ASCII letters, digits and the bytes in kept.
 */
#include "nuv-sdk/util/uri.h"

#include "platform/ascii.h"

namespace nuv::util {

std::string PercentEncode(std::string_view text, std::string_view kept) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (platform::IsAsciiAlnum(c) || kept.find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      out += '%';
      // High nibble, then low nibble, in upper-case hex: a space, byte 0x20, becomes %20.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace nuv::util
