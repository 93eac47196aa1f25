#pragma once

#include <string>
#include <string_view>

namespace crypto_util {

// Lower-case hexadecimal of bytes, two digits each.
std::string HexEncode(std::string_view bytes);

}  // namespace crypto_util
