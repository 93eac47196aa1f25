#pragma once

// The part copy of a multipart upload: a part made of a byte range of a stored object.

#include <cstdint>
#include <optional>
#include <string>

#include <httplib.h>

#include "tests/fakes/yot/yot_buckets.h"

namespace fakes {

// The stored object that "x-nuv-copy-source" (/bucket/object, percent-encoded) names, when
// "x-nuv-copy-source-if-match" allows it; the refusal otherwise.
std::optional<StoreError> FindCopySource(const YotBuckets& buckets, const httplib::Request& req,
                                         StoredObject& source);

// Stores part `part_number` of `upload_id` from the object that "x-nuv-copy-source" names,
// honouring "x-nuv-copy-source-range" (bytes=first-last) and "x-nuv-copy-source-if-match";
// returns the refusal to write instead, when there is one.
std::optional<StoreError> ServePartCopy(YotBuckets& buckets, const httplib::Request& req,
                                        const std::string& upload_id, int part_number, int64_t now,
                                        httplib::Response& res);

}  // namespace fakes
