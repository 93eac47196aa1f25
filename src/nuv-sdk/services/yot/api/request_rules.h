#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "nuv-sdk/http/request.h"
#include "platform/error.h"

namespace nuv::yot::api {

// Bodies of THRESHOLD_100_CONTINUE bytes or more wait for "100-continue" before they are sent.
void setLargeBodyExpect(http::Request& request, int64_t bodySize);

// Sets each non-empty entry whose name is one of the optional headers; drops the others.
void setOptionalNullHeaders(http::Request& request,
                            const std::map<std::string, std::string>& headers);

// "x-nuv-traffic-limit" for a limit within the allowed range; 0 or less sends nothing; any
// other value is refused.
platform::Result<void> setTrafficLimit(http::Request& request, int64_t limit);

// "x-nuv-storage-class" for a known class; empty sends nothing; any other value is refused.
platform::Result<void> validStorageClass(http::Request& request,
                                                       const std::string& storageClass);

// Sets "x-nuv-acl" for a canned ACL and returns true; false (and nothing set) for any other
// non-empty value; true for an empty one.
bool validCannedAcl(http::Request& request, const std::string& cannedAcl);

// "x-nuv-meta-" + key per entry with a non-empty key; refuses an entry whose key and value
// together exceed 32768 bytes.
platform::Result<void> setUserMetadata(
    http::Request& request, const std::map<std::string, std::string>& userMeta);

// Whether a tagging text is acceptable, and its form-encoded pairs when it is.
std::pair<bool, std::string> validObjectTagging(const std::string& tagging);

// The canonical form of a header name, as answers deliver it: "x-nuv-meta-a" -> "X-Nuv-Meta-A".
std::string toHttpHeaderKey(const std::string& name);

// A header value read as a decimal 64-bit number; none when it is no such number.
std::optional<int64_t> parseDecimalInt64(const std::string& text);

// An ETag with its surrounding double quotes removed.
std::string trimETag(const std::string& etag);

}  // namespace nuv::yot::api
