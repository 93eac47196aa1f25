#pragma once

#include <string>
#include <string_view>

namespace crypto_util {

// HMAC of data keyed with key, as the raw digest bytes. Safe to call from any thread.
std::string HmacSha1(std::string_view key, std::string_view data);
std::string HmacSha256(std::string_view key, std::string_view data);

}  // namespace crypto_util
