/*
 * Turns each byte into two lower-case hex digits, high nibble first.
 */
#include "utils/crypto_util/hex.h"

namespace crypto_util {

std::string HexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const unsigned char c : bytes) {
    // The byte 0xa5 gives 'a' and then '5'.
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0xf]);
  }
  return out;
}

}  // namespace crypto_util
