#pragma once

// The object writes besides put and multipart upload: the server-side copy, the append to an
// appendable object and the fetch of an object from a URL.

#include <cstdint>
#include <optional>
#include <string>

#include <httplib.h>

#include "tests/fakes/yot/yot_buckets.h"

namespace fakes {

// A PUT that carries "x-nuv-copy-source" and no upload id. With the metadata directive
// "replace" the copy takes its attributes and user metadata from the request, otherwise from
// the source; storage class and canned ACL headers apply either way.
std::optional<StoreError> ServeObjectCopy(YotBuckets& buckets, const httplib::Request& req,
                                          const std::string& bucket, const std::string& key,
                                          int64_t now, httplib::Response& res);

// A POST with "append": the body goes at "offset" (absent: 0), which must be the object's
// length; a new object becomes appendable, a put object cannot be appended to.
std::optional<StoreError> ServeAppend(YotBuckets& buckets, const httplib::Request& req,
                                      const std::string& bucket, const std::string& key,
                                      const std::string* offset, const std::string& body,
                                      int64_t now, httplib::Response& res);

// A POST with "fetch": the job is accepted (nothing is downloaded) and answered with its id.
std::optional<StoreError> ServeFetch(const httplib::Request& req, int64_t now,
                                     httplib::Response& res);

}  // namespace fakes
