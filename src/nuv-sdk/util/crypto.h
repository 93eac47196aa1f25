#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/http/stream.h"

namespace nuv::util {

// HMAC-SHA256 of text keyed with key, as 64 lower-case hexadecimal digits.
std::string HmacSha256Hex(std::string_view key, std::string_view text);

// Reads exactly size bytes of reader through MD5; the standard Base64 text of the digest.
platform::Result<std::string> CalculateContentMD5(platform::http::ByteStream& reader, int64_t size);

}  // namespace nuv::util
