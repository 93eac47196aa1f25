#pragma once

#include <string>
#include <string_view>

#include "utils/crypto_util/base64.h"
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
// Standard and URL-safe Base64, with padding.
using crypto_util::Base64Encode;
using crypto_util::Base64UrlEncode;

}  // namespace sourcesdk
