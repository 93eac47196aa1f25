#pragma once

// The S3 calls that a third-party copy tool makes against the fake store (object put and
// head, multipart upload), served on the store's own buckets so that its objects and the
// migration's can be compared. Benchmarks only: S3 signatures are not verified.

#include <cstdint>
#include <string>

#include <httplib.h>

#include "tests/fakes/yot/body_buffers.h"
#include "tests/fakes/yot/request_body.h"
#include "tests/fakes/yot/wire_text.h"
#include "tests/fakes/yot/yot_buckets.h"

namespace fakes {

// Signed in the S3 form ("AWS4-HMAC-SHA256 ..." or "AWS ..."), which no yot client sends.
bool IsS3Request(const httplib::Request& req);

// Answers one S3 object request; `now` in Unix seconds. A stored body keeps its buffer.
void ServeS3(YotBuckets& buckets, BodyBuffers& buffers, const httplib::Request& req, const std::string& bucket,
             const std::string& key, const QueryParams& query, RequestBody& body, int64_t now,
             httplib::Response& res);

}  // namespace fakes
