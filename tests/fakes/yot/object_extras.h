#pragma once

// Object requests besides reads, writes and multipart uploads: deletion, restore, symbolic
// links, tags, ACL writes and select.

#include <cstdint>
#include <optional>
#include <string>

#include <httplib.h>

#include "tests/fakes/yot/wire_text.h"
#include "tests/fakes/yot/yot_buckets.h"

namespace fakes {

// Answers the request when it is one of these and returns true; `refusal` then holds what
// to write instead of an answer, if anything.
bool ServeObjectExtras(YotBuckets& buckets, const httplib::Request& req, const std::string& bucket,
                       const std::string& key, const QueryParams& query, const std::string& body,
                       std::optional<StoreError>& refusal, httplib::Response& res);

// POST "/" + bucket + "?delete": deletes the listed keys; answers the keys it could not
// delete, or nothing (an empty body) when it deleted them all.
std::optional<StoreError> ServeMultiDelete(YotBuckets& buckets, const httplib::Request& req,
                                           const std::string& bucket, const std::string& body,
                                           httplib::Response& res);

}  // namespace fakes
