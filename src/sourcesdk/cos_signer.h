#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "sourcesdk/request.h"

// The COS "q-sign-algorithm=sha1" request signature.
namespace sourcesdk::cos {

// Hex HMAC-SHA1(secret, key time).
std::string SignKey(std::string_view secret_key, std::string_view key_time);
// Lower-case method, path (decoded), sorted parameters, sorted headers, each line ended by "\n".
std::string HttpString(const Request& request, std::string_view decoded_path);
std::string StringToSign(std::string_view key_time, std::string_view http_string);

// Sets Authorization for a signature valid from now for valid_seconds; signs every header
// of the request and every query parameter.
void Sign(std::string_view access_key, std::string_view secret_key, std::time_t now,
          long valid_seconds, std::string_view decoded_path, Request& request);

}  // namespace sourcesdk::cos
