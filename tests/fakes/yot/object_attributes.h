#pragma once

// What an object write sets from its request headers.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <httplib.h>

#include "tests/fakes/yot/yot_buckets.h"

namespace fakes {

inline constexpr std::string_view kMetaPrefix = "x-nuv-meta-";

// The "x-nuv-meta-" headers, keys in lower case.
std::map<std::string, std::string> UserMetaOf(const httplib::Headers& headers);

// The storage class and canned ACL headers; an error when a value is refused.
std::optional<StoreError> ClassAndAclFrom(const httplib::Request& req, StoredObject& object);

// Those and the media type, caching and disposition headers, as a put or an initiation sets
// them.
std::optional<StoreError> AttributesFrom(const httplib::Request& req, StoredObject& object);

}  // namespace fakes
