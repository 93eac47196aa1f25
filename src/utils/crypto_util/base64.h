#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace crypto_util {

// Standard Base64 with padding: Content-Md5, signatures, and byte fields in the master's JSON.
std::string Base64Encode(std::string_view bytes);
// URL-safe Base64 ("-" and "_" for "+" and "/"), with padding.
std::string Base64UrlEncode(std::string_view bytes);

// The reverse of Base64Encode; padding required, line breaks ignored, anything else outside
// the alphabet fails with "illegal base64 data at input byte N".
platform::Result<std::vector<uint8_t>> Base64Decode(std::string_view text);

}  // namespace crypto_util
