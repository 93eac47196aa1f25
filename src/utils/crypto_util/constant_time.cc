/*
 * Compares byte strings with libcrypto's constant-time memcmp.
 */
#include "utils/crypto_util/constant_time.h"

#include <openssl/crypto.h>

namespace crypto_util {

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // An empty view may hold null data, so it never reaches the call.
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace crypto_util
