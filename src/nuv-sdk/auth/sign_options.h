#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace nuv::auth {

inline constexpr const char* NUV_AUTH_VERSION = "nuv-auth-v1";
inline constexpr const char* SIGN_JOINER = "\n";
inline constexpr const char* SIGN_HEADER_JOINER = ";";
inline constexpr int DEFAULT_EXPIRE_SECONDS = 1800;

// {host, content-length, content-type, content-md5}.
extern const std::set<std::string> DEFAULT_HEADERS_TO_SIGN;

struct SignOptions {
  std::set<std::string> HeadersToSign;  // lower case
  int64_t Timestamp = 0;                // Unix seconds; 0: the current time
  int ExpireSeconds = DEFAULT_EXPIRE_SECONDS;

  std::string String() const;
};

// {DEFAULT_HEADERS_TO_SIGN, 0, DEFAULT_EXPIRE_SECONDS}: what every client is given.
SignOptions DefaultSignOptions();

}  // namespace nuv::auth
