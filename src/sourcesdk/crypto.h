#pragma once

#include <string>
#include <string_view>

#include "utils/crypto_util/hex.h"
#include "utils/crypto_util/hmac.h"

// The digests and encodings that the source services' request signatures are built from.
namespace sourcesdk {

// Raw digests (binary strings).
using crypto_util::HmacSha1;
using crypto_util::HmacSha256;
std::string Sha1(std::string_view data);
std::string Sha256(std::string_view data);

// Lower-case hexadecimal of bytes.
using crypto_util::HexEncode;
// Standard Base64 with padding.
std::string Base64Encode(std::string_view bytes);
// URL-safe Base64 ("-" and "_" for "+" and "/"), with padding.
std::string Base64UrlEncode(std::string_view bytes);

}  // namespace sourcesdk
