#pragma once

// The requests that address a bucket rather than an object (listings, head, creation,
// deletion, region, configuration sub-resources) or the account (bucket listing), and the
// platform's share-link request, which the fake store answers on its own port.

#include <cstdint>
#include <optional>
#include <string>

#include <httplib.h>

#include "tests/fakes/yot/bucket_settings.h"
#include "tests/fakes/yot/wire_text.h"
#include "tests/fakes/yot/yot_buckets.h"

namespace fakes {

// Answers one signed request whose path names no object (`bucket` may be empty); returns
// the refusal to write instead, when there is one.
std::optional<StoreError> ServeBucketRequest(YotBuckets& buckets, BucketSettings& settings,
                                             const httplib::Request& req, const std::string& bucket,
                                             const QueryParams& query, const std::string& body,
                                             int64_t now, httplib::Response& res);

}  // namespace fakes
