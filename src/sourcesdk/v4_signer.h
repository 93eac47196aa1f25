#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "sourcesdk/request.h"

// The HMAC-SHA256 request signature of the "Signature Version 4" shape, parameterised by the
// names each service gives it (S3: AWS4-HMAC-SHA256 with x-amz- headers; TOS: TOS4-HMAC-SHA256
// with x-tos- headers).
namespace sourcesdk {

struct V4Scheme {
  std::string algorithm;      // "AWS4-HMAC-SHA256"
  std::string header_prefix;  // "x-amz-": its date and content-sha256 headers
  std::string key_prefix;     // "AWS4": put before the secret for the first HMAC
  std::string terminator;     // "aws4_request"
  std::string service;        // "s3"

  static V4Scheme Aws(std::string service);
  static V4Scheme Tos();
};

struct V4Credentials {
  std::string access_key;
  std::string secret_key;
  std::string region;
};

// The hex SHA-256 of an empty payload.
inline constexpr std::string_view kEmptyPayloadSha256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The pieces of a signature, each exposed so that tests can check them against the
// documented forms. Every header of the request is signed.
std::string V4CanonicalRequest(const Request& request, std::string_view payload_sha256);
std::string V4SignedHeaders(const Request& request);
std::string V4Scope(const V4Scheme& scheme, std::string_view date, std::string_view region);
std::string V4StringToSign(const V4Scheme& scheme, std::string_view timestamp,
                           std::string_view scope, std::string_view canonical_request);
std::string V4Signature(const V4Scheme& scheme, const V4Credentials& credentials,
                        std::string_view date, std::string_view string_to_sign);

// Sets the scheme's date and content-sha256 headers and the Authorization header. The request
// must carry its Host header already.
void SignV4(const V4Scheme& scheme, const V4Credentials& credentials, std::time_t now,
            std::string_view payload_sha256, Request& request);

}  // namespace sourcesdk
