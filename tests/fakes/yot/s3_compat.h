#pragma once

// The S3 calls that a third-party copy tool makes against the fake store (object put and
// head, multipart upload), served on the store's own buckets so that its objects and the
// migration's can be compared. Benchmarks only: S3 signatures are not verified.

#include <cstdint>
#include <string>

#include <httplib.h>

#include "tests/fakes/yot/wire_text.h"
#include "tests/fakes/yot/yot_buckets.h"

namespace fakes {

// Signed in the S3 form ("AWS4-HMAC-SHA256 ..." or "AWS ..."), which no yot client sends.
bool IsS3Request(const httplib::Request& req);

// Answers one S3 object request; `now` in Unix seconds.
void ServeS3(YotBuckets& buckets, const httplib::Request& req, const std::string& bucket, const std::string& key,
             const QueryParams& query, const std::string& body, int64_t now, httplib::Response& res);

}  // namespace fakes
