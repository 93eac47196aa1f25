#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "sourcesdk/request.h"

// The HMAC-SHA1 "V2" request signature that OBS ("OBS"), KS3 ("KSS"), OSS ("OSS") and FDS
// ("Galaxy-V2") share: Authorization "<label> <ak>:<Base64 HMAC-SHA1(sk, string to sign)>".
namespace sourcesdk {

struct V2Scheme {
  std::string label;          // "OBS"
  std::string header_prefix;  // "x-obs-": headers of this prefix are signed
  // Query names that belong to the canonical resource, e.g. "acl", "restore", "uploadId".
  std::vector<std::string> sub_resources;

  static V2Scheme Obs();
  static V2Scheme Ks3();
  static V2Scheme Oss();
  static V2Scheme Fds();
};

// "/bucket/key" followed by the sub-resources of the query that the scheme lists, sorted by
// name, as "?name" or "?name=value" joined by "&".
std::string V2CanonicalResource(const V2Scheme& scheme, std::string_view resource_path,
                                const Request& request);

// VERB, Content-MD5, Content-Type, Date (the Date header, or Expires for a signed URL), the
// scheme's prefixed headers lower-cased and sorted as "name:value" lines, then the resource.
std::string V2StringToSign(const V2Scheme& scheme, const Request& request,
                           std::string_view date_or_expires, std::string_view canonical_resource);

// Base64 HMAC-SHA1 of the string to sign.
std::string V2Signature(std::string_view secret_key, std::string_view string_to_sign);

// Sets the Date header and the Authorization header.
void SignV2(const V2Scheme& scheme, std::string_view access_key, std::string_view secret_key,
            std::time_t now, std::string_view resource_path, Request& request);

}  // namespace sourcesdk
