/*
 * Serves the server-side copy, the append and the URL fetch. Each one validates its headers,
 * writes any result to YotBuckets, and answers with headers or a small JSON document. Version and
 * job ids come from process-wide atomic counters, so concurrent requests get distinct numbers.
 */
#include "tests/fakes/yot/object_writes.h"

#include <algorithm>
#include <atomic>
#include <cctype>

#include <nlohmann/json.hpp>

#include "tests/fakes/yot/object_attributes.h"
#include "tests/fakes/yot/part_copy.h"
#include "tests/fakes/yot/v1_verifier.h"
#include "tests/fakes/yot/wire_text.h"

namespace fakes {
namespace {

constexpr char kAppendable[] = "Appendable";
// Shared by every store in the process and starting at 1, so the first copy answers "v1".
std::atomic<uint64_t> next_version{1};
std::atomic<uint64_t> next_job{1};

// At most 18 digits, so std::stoll below cannot overflow an int64_t.
bool IsDecimal(const std::string& text) {
  return !text.empty() && text.size() < 19 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

std::optional<StoreError> ServeObjectCopy(YotBuckets& buckets, const httplib::Request& req,
                                          const std::string& bucket, const std::string& key,
                                          int64_t now, httplib::Response& res) {
  StoredObject copy;
  // The copy starts as the whole source object, its data and ETag included; only last_modified is
  // replaced below.
  if (auto refused = FindCopySource(buckets, req, copy)) return refused;
  const std::string directive = req.get_header_value("x-nuv-metadata-directive");
  // An absent directive behaves like "copy".
  if (!directive.empty() && directive != "copy" && directive != "replace") {
    return StoreError{400, "InvalidArgument", "unknown metadata directive " + directive};
  }
  auto refused = directive == "replace" ? AttributesFrom(req, copy) : ClassAndAclFrom(req, copy);
  if (refused) return refused;
  // Under "replace" the user metadata becomes exactly the request's, so a request with no meta
  // headers leaves the copy with none.
  if (directive == "replace") copy.user_meta = UserMetaOf(req.headers);
  copy.last_modified = now;
  res.status = 200;
  res.set_header("x-nuv-version-id", "v" + std::to_string(next_version++));
  res.set_content(nlohmann::ordered_json{{"lastModified", UtcText(now, "%Y-%m-%dT%H:%M:%SZ")},
                                         {"eTag", copy.etag}}
                      .dump(),
                  "application/json");
  buckets.Put(bucket, key, std::move(copy));
  return std::nullopt;
}

std::optional<StoreError> ServeAppend(YotBuckets& buckets, const httplib::Request& req,
                                      const std::string& bucket, const std::string& key,
                                      const std::string* offset, const std::string& body,
                                      int64_t now, httplib::Response& res) {
  if (offset && !IsDecimal(*offset)) {
    return StoreError{400, "InvalidArgument", "offset must be a decimal number"};
  }
  // An absent offset means 0, so the first append to a new key may omit it.
  const int64_t position = offset ? std::stoll(*offset) : 0;
  std::optional<StoredObject> object = buckets.Get(bucket, key);
  if (object && object->object_type != kAppendable) {
    return StoreError{409, "ObjectNotAppendable", "the object was not made by appending"};
  }
  // Attributes and user metadata are taken from the request only when the object is created; later
  // appends keep them.
  StoredObject next = object ? *object : StoredObject{};
  if (!object) {
    next.object_type = kAppendable;
    if (auto refused = AttributesFrom(req, next)) return refused;
    next.user_meta = UserMetaOf(req.headers);
  }
  const auto length = static_cast<int64_t>(next.data.size());
  // For a 10-byte object and offset 8, this answers 409 with next-append-offset 10, which the
  // client can retry at.
  if (position != length) {
    res.set_header("x-nuv-next-append-offset", std::to_string(length));
    return StoreError{409, "PositionNotEqualToLength", "the offset is not the object's length"};
  }
  // Each append copies the whole object into one new buffer. The ETag covers the whole new
  // content, while Content-Md5 covers only this body.
  auto appended = std::make_shared<const std::string>(next.data.str() + body);
  next.etag = Md5HexOf(*appended);
  next.data = std::move(appended);
  next.last_modified = now;
  res.status = 200;
  res.set_header("ETag", "\"" + next.etag + "\"");
  res.set_header("Content-Md5", Md5Base64Of(body));
  res.set_header("x-nuv-next-append-offset", std::to_string(next.data.size()));
  buckets.Put(bucket, key, std::move(next));
  return std::nullopt;
}

// Only the source scheme and the mode are checked. Nothing is fetched or stored.
std::optional<StoreError> ServeFetch(const httplib::Request& req, int64_t now,
                                     httplib::Response& res) {
  const std::string source = req.get_header_value("x-nuv-fetch-source");
  if (!source.starts_with("http://") && !source.starts_with("https://")) {
    return StoreError{400, "InvalidArgument", "x-nuv-fetch-source must be an http(s) URL"};
  }
  const std::string mode = req.get_header_value("x-nuv-fetch-mode");
  if (!mode.empty() && mode != "sync" && mode != "async") {
    return StoreError{400, "InvalidArgument", "unknown fetch mode " + mode};
  }
  res.status = 200;
  res.set_content(nlohmann::ordered_json{{"code", "success"},
                                         {"message", "accepted at " + std::to_string(now)},
                                         {"requestId", req.get_header_value("x-nuv-request-id")},
                                         {"jobId", "job-" + std::to_string(next_job++)}}
                      .dump(),
                  "application/json");
  return std::nullopt;
}

}  // namespace fakes
