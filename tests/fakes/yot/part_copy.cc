/*
 * Resolves the "x-nuv-copy-source" header to a stored object, which the object copy also uses. It
 * then copies the whole object, or a single byte range of it, into an open multipart upload as a
 * part, and answers with the part's ETag.
 */
#include "tests/fakes/yot/part_copy.h"

#include <nlohmann/json.hpp>

#include "tests/fakes/yot/v1_verifier.h"

namespace fakes {

std::optional<StoreError> FindCopySource(const YotBuckets& buckets, const httplib::Request& req,
                                         StoredObject& source) {
  // The header is percent-decoded before it is split, so "/b/a%20c" names key "a c" in bucket "b".
  // The split is at the first slash after the leading one, so keys may contain slashes.
  const std::string name =
      httplib::detail::decode_url(req.get_header_value("x-nuv-copy-source"), false);
  const size_t slash = name.find('/', 1);
  if (!name.starts_with("/") || slash == std::string::npos) {
    return StoreError{400, "InvalidArgument", "x-nuv-copy-source must be /bucket/object"};
  }
  std::optional<StoredObject> object = buckets.Get(name.substr(1, slash - 1), name.substr(slash + 1));
  if (!object) return StoreError{404, "NoSuchKey", "the copy source does not exist"};
  const std::string if_match = req.get_header_value("x-nuv-copy-source-if-match");
  // The ETag is accepted bare or in double quotes.
  if (!if_match.empty() && if_match != object->etag && if_match != "\"" + object->etag + "\"") {
    return StoreError{412, "PreconditionFailed", "the copy source's ETag does not match"};
  }
  source = std::move(*object);
  return std::nullopt;
}

std::optional<StoreError> ServePartCopy(YotBuckets& buckets, const httplib::Request& req,
                                        const std::string& upload_id, int part_number, int64_t now,
                                        httplib::Response& res) {
  // The upload is checked before the source, so an upload that is not open answers 404 even when
  // the source is missing too.
  if (buckets.Upload(upload_id).status != UploadStatus::kOpen) {
    return StoreError{404, "NoSuchUpload", "the upload does not exist"};
  }
  StoredObject source;
  if (auto refused = FindCopySource(buckets, req, source)) return refused;
  const StoredObject* object = &source;

  const auto size = static_cast<int64_t>(object->data.size());
  int64_t first = 0;
  // Without a range the whole object is copied: 10 bytes gives 0..9. For an empty object last is
  // -1 and the slice length is 0.
  int64_t last = size - 1;
  if (req.has_header("x-nuv-copy-source-range")) {
    httplib::Ranges ranges;
    // Exactly one range within the object is allowed: "bytes=2-5" on 10 bytes copies 4 bytes.
    // Reversed ranges, ranges past the end and lists are refused with 416.
    if (!httplib::detail::parse_range_header(req.get_header_value("x-nuv-copy-source-range"), ranges) ||
        ranges.size() != 1 || ranges[0].first < 0 || ranges[0].second < ranges[0].first ||
        ranges[0].second >= size) {
      return StoreError{416, "InvalidRange", "the copy source range cannot be served"};
    }
    first = ranges[0].first;
    last = ranges[0].second;
  }
  std::string data = object->data.Slice(static_cast<size_t>(first), static_cast<size_t>(last - first + 1));
  const std::string etag = Md5HexOf(data);
  // A refusal from StorePart is returned before any answer is written.
  if (auto error = buckets.StorePart(upload_id, part_number, std::move(data), etag)) return error;
  res.status = 200;
  // lastModified is the raw seconds count here, not the formatted time the object copy answers
  // with.
  res.set_content(nlohmann::ordered_json{{"lastModified", std::to_string(now)}, {"eTag", etag}}.dump(),
                  "application/json");
  return std::nullopt;
}

}  // namespace fakes
