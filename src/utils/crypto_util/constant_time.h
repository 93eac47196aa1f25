#pragma once

#include <string_view>

namespace crypto_util {

// Compares two byte strings in time that depends on their lengths only, not on where
// they differ, so a secret cannot be guessed byte by byte.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

}  // namespace crypto_util
