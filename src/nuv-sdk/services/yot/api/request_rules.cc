/*
 * Builds and checks the headers of object requests. Each setter either writes one kind of header
 * onto an http::Request or refuses the value, and the other helpers turn tagging text, header
 * names, numbers and ETags into the forms that requests and answers use. A setter that returns
 * platform::Result reports a client error and sets nothing for that value, except setUserMetadata,
 * which keeps the entries it set before the refused one. validCannedAcl reports a refusal only
 * through its bool.
 */
#include "nuv-sdk/services/yot/api/request_rules.h"

#include <charconv>
#include <set>
#include <vector>

#include "nuv-sdk/services/yot/api/tables.h"
#include "platform/query_escape.h"
#include "platform/sprintf.h"

namespace nuv::yot::api {
namespace {

// Names are matched exactly and case-sensitively, so setOptionalNullHeaders drops a differently
// cased name such as "etag".
const std::set<std::string> kOptionalHeaders = {"Etag",
                                                "Expires",
                                                "Content-Md5",
                                                "Content-Type",
                                                "Cache-Control",
                                                "Content-Range",
                                                "Last-Modified",
                                                "Content-Encoding",
                                                "Content-Disposition",
                                                "x-nuv-object-type",
                                                "x-nuv-content-crc32",
                                                "x-nuv-content-sha256",
                                                "x-nuv-copy-source-range",
                                                "x-nuv-next-append-offset",
                                                "x-nuv-copy-source-if-match",
                                                "x-nuv-copy-source-if-none-match",
                                                "x-nuv-copy-source-if-modified-since",
                                                "x-nuv-copy-source-if-unmodified-since"};

// Limits on one metadata entry (key bytes plus value bytes), on the whole tagging text, and on
// each tag key and value after query escaping.
constexpr size_t kMaxUserMetaEntryBytes = 32768;
constexpr size_t kMaxTaggingLength = 4000;
constexpr size_t kMaxTagKeyLength = 128;
constexpr size_t kMaxTagValueLength = 256;

// Splits at every separator and keeps empty pieces: "a&&b" gives "a", "" and "b", and an empty
// text gives one empty piece.
std::vector<std::string> splitAll(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const auto pos = text.find(sep, start);
    parts.push_back(text.substr(start, pos == std::string::npos ? pos : pos - start));
    if (pos == std::string::npos) return parts;
    start = pos + 1;
  }
}

}  // namespace

// The comparison is inclusive, so a body exactly THRESHOLD_100_CONTINUE bytes long also gets the
// header.
void setLargeBodyExpect(http::Request& request, int64_t bodySize) {
  if (bodySize >= THRESHOLD_100_CONTINUE) request.SetHeader("Expect", "100-continue");
}

void setOptionalNullHeaders(http::Request& request,
                            const std::map<std::string, std::string>& headers) {
  for (const auto& [name, value] : headers) {
    if (!value.empty() && kOptionalHeaders.count(name)) request.SetHeader(name, value);
  }
}

// Zero or less means no limit and is not an error; both range bounds are inclusive.
platform::Result<void> setTrafficLimit(http::Request& request, int64_t limit) {
  if (limit <= 0) return {};
  if (limit < TRAFFIC_LIMIT_MIN || limit > TRAFFIC_LIMIT_MAX) {
    return platform::Fail(platform::Error::Client(
        platform::Sprintf("TrafficLimit must between %d ~ %d, current value:%d", TRAFFIC_LIMIT_MIN,
                          TRAFFIC_LIMIT_MAX, limit)));
  }
  request.SetHeader("x-nuv-traffic-limit", std::to_string(limit));
  return {};
}

platform::Result<void> validStorageClass(http::Request& request, const std::string& storageClass) {
  if (storageClass.empty()) return {};
  if (!VALID_STORAGE_CLASS_TYPE.count(storageClass)) {
    return platform::Fail(platform::Error::Client("invalid storage class value: " + storageClass));
  }
  request.SetHeader("x-nuv-storage-class", storageClass);
  return {};
}

bool validCannedAcl(http::Request& request, const std::string& cannedAcl) {
  if (cannedAcl.empty()) return true;
  if (!VALID_CANNED_ACL.count(cannedAcl)) return false;
  request.SetHeader("x-nuv-acl", cannedAcl);
  return true;
}

platform::Result<void> setUserMetadata(http::Request& request,
                                       const std::map<std::string, std::string>& userMeta) {
  // Entries are set in key order, and the loop stops at the first oversized one, so the entries
  // before it stay on the request; an entry with an empty key is skipped, not refused.
  for (const auto& [key, value] : userMeta) {
    if (key.empty()) continue;
    if (key.size() + value.size() > kMaxUserMetaEntryBytes) {
      return platform::Fail(platform::Error::Client("MetadataTooLarge"));
    }
    request.SetHeader("x-nuv-meta-" + key, value);
  }
  return {};
}

// The whole text is limited before it is split, but keys and values are measured after escaping.
// An empty text, or any pair without exactly one '=' ("a", "a=b=c"), is refused.
std::pair<bool, std::string> validObjectTagging(const std::string& tagging) {
  if (tagging.size() > kMaxTaggingLength) return {false, ""};
  std::string encoded;
  for (const auto& pair : splitAll(tagging, '&')) {
    const auto kv = splitAll(pair, '=');
    if (kv.size() != 2) return {false, ""};
    const std::string key = platform::QueryEscape(kv[0]);
    const std::string value = platform::QueryEscape(kv[1]);
    if (key.size() > kMaxTagKeyLength || value.size() > kMaxTagValueLength) return {false, ""};
    if (!encoded.empty()) encoded += "&";
    encoded += key + "=" + value;
  }
  return {true, encoded};
}

// Raises the first lowercase letter at the start and the first one after each '-'; every other
// byte keeps its case.
std::string toHttpHeaderKey(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  bool upper = true;
  for (char c : name) {
    if (upper && c >= 'a' && c <= 'z') {
      out.push_back(static_cast<char>(c - 'a' + 'A'));
      upper = false;
    } else {
      out.push_back(c);
      if (c == '-') upper = true;
    }
  }
  return out;
}

// std::from_chars accepts a leading '-' but no '+' or whitespace; an empty text, trailing bytes
// ("12a") or a value outside int64_t gives none.
std::optional<int64_t> parseDecimalInt64(const std::string& text) {
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Removes every leading and trailing double quote, so "\"abc\"" gives abc and a text of quotes
// only gives an empty string.
std::string trimETag(const std::string& etag) {
  size_t first = 0;
  size_t last = etag.size();
  while (first < last && etag[first] == '"') ++first;
  while (last > first && etag[last - 1] == '"') --last;
  return etag.substr(first, last - first);
}

}  // namespace nuv::yot::api
