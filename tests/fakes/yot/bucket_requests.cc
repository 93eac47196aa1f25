/*
 * Answers the requests that name no object: the account-wide bucket listing and the share-link
 * request when no bucket is given, and otherwise bucket creation, deletion, head, region,
 * multi-delete, replication progress, configuration sub-resources and object listings.
 * ServeBucketRequest tries these in a fixed order and hands each case to a helper that either
 * fills `res` and returns nullopt or returns a StoreError for the caller to write. Configuration
 * documents live in BucketSettings under a name per sub-resource. Replication rules are stored as
 * "replication/<id>", so a prefix read of "replication/" yields all of them.
 */
#include "tests/fakes/yot/bucket_requests.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <vector>

#include "tests/fakes/yot/object_extras.h"

namespace fakes {
namespace {

using Json = nlohmann::ordered_json;

// Owner reported for every listed object and for the account listing.
const Json kOwner = {{"id", "fake-owner"}, {"displayName", "fake-owner"}};
constexpr char kJsonType[] = "application/json;charset=utf-8";

// Each configuration sub-resource by its query key, with the key its document must hold.
struct SubResource {
  // A PUT document without this top-level key is refused as MalformedJSON before any other check
  // on it.
  const char* required_key;
  // When false, DELETE answers 405. The three such resources (acl, storageClass, versioning) are
  // exactly those DefaultDocument answers for when nothing is stored.
  bool deletable;
};
// std::map iterates in key order, so a query naming two sub-resources is served by the
// alphabetically first: "?cors&acl" reaches acl.
const std::map<std::string, SubResource> kSubResources = {
    {"acl", {"accessControlList", false}},
    {"logging", {"targetBucket", true}},
    {"lifecycle", {"rule", true}},
    {"storageClass", {"storageClass", false}},
    {"replication", {"id", true}},
    {"encryption", {"encryptionAlgorithm", true}},
    {"website", {"index", true}},
    {"cors", {"corsConfiguration", true}},
    {"copyrightProtection", {"resource", true}},
    {"trash", {"trashDir", true}},
    {"notification", {"notifications", true}},
    {"mirroring", {"bucketMirroringConfiguration", true}},
    {"tagging", {"tags", true}},
    {"versioning", {"status", false}},
};

std::string IsoDate(int64_t seconds) { return UtcText(seconds, "%Y-%m-%dT%H:%M:%SZ"); }

void AnswerJson(httplib::Response& res, const Json& doc) {
  res.status = 200;
  res.set_content(doc.dump(), "application/json");
}

// Accepts 3 to 63 characters of lowercase letters, digits and '-', neither first nor last a '-'.
// For example "logs-2" passes, while "Logs", "ab" and "-ab" fail.
bool ValidBucketName(const std::string& name) {
  return name.size() >= 3 && name.size() <= 63 && name.front() != '-' && name.back() != '-' &&
         std::all_of(name.begin(), name.end(), [](unsigned char c) {
           return std::islower(c) || std::isdigit(c) || c == '-';
         });
}

// A JSON object body sent as JSON; a refusal otherwise.
std::optional<StoreError> ParseDocument(const httplib::Request& req, const std::string& body,
                                        Json& doc) {
  // An exact string comparison, so the same media type written with other spacing or letter case
  // is refused.
  if (req.get_header_value("Content-Type") != kJsonType) {
    return StoreError{400, "InvalidContentType", "a document must be sent as " + std::string(kJsonType)};
  }
  // Without exceptions a parse failure yields a discarded value, which is_object rejects, so bad
  // JSON and JSON that is not an object both get MalformedJSON.
  doc = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return StoreError{400, "MalformedJSON", "the body is no JSON object"};
  return std::nullopt;
}

// Lists keys that start with `prefix` and sort after `marker`, folding keys that contain
// `delimiter` past the prefix into common prefixes, and stops after `maxKeys` entries, counting
// contents and prefixes together.
std::optional<StoreError> ServeObjectListing(YotBuckets& buckets, const std::string& bucket,
                                             const QueryParams& query, httplib::Response& res) {
  const auto objects = buckets.Objects(bucket);
  if (!objects) return StoreError{404, "NoSuchBucket", "the bucket does not exist"};
  auto param = [&query](const char* name) {
    const std::string* v = FindQueryParam(query, name);
    return v ? *v : std::string();
  };
  const std::string prefix = param("prefix");
  const std::string marker = param("marker");
  const std::string delimiter = param("delimiter");
  const std::string max_text = param("maxKeys");
  const bool versions = FindQueryParam(query, "versions") != nullptr;
  int64_t max_keys = 1000;
  if (!max_text.empty()) {
    // Only one to four digits are parsed, which keeps stoll far from overflow; anything else
    // becomes 0 and is refused below, as are "0" and "1001".
    const bool digits = max_text.size() <= 4 && std::all_of(max_text.begin(), max_text.end(),
                                                            [](unsigned char c) { return std::isdigit(c); });
    max_keys = digits ? std::stoll(max_text) : 0;
  }
  if (max_keys < 1 || max_keys > 1000) {
    return StoreError{400, "InvalidArgument", "maxKeys must be 1 to 1000"};
  }

  Json contents = Json::array();
  Json prefixes = Json::array();
  std::string last;
  bool truncated = false;
  for (const auto& [key, object] : *objects) {
    // The marker is exclusive: a key equal to it is skipped too.
    if (!key.starts_with(prefix) || key <= marker) continue;
    std::string common;
    if (!delimiter.empty()) {
      // The search starts after the prefix. With prefix "a/" and delimiter "/", key "a/b/c" folds
      // into "a/b/" and "a/x" stays a plain entry.
      const auto at = key.find(delimiter, prefix.size());
      if (at != std::string::npos) common = key.substr(0, at + delimiter.size());
    }
    // A common prefix equal to the last emitted entry is folded into it. One at or before the
    // marker is skipped, so resuming from a nextMarker that was a common prefix does not repeat
    // it.
    if (!common.empty() && (common == last || common <= marker)) continue;
    // Truncation is only declared when one more entry would be emitted. With maxKeys 2 and three
    // matching keys the third sets isTruncated and nextMarker becomes the second; with exactly two
    // keys the listing is not truncated.
    if (static_cast<int64_t>(contents.size() + prefixes.size()) == max_keys) {
      truncated = true;
      break;
    }
    if (!common.empty()) {
      prefixes.push_back({{"prefix", common}});
      last = common;
      continue;
    }
    Json entry = {{"key", key},
                  {"lastModified", IsoDate(object.last_modified)},
                  {"eTag", object.etag},
                  {"size", static_cast<int64_t>(object.data.size())},
                  {"storageClass", object.storage_class},
                  {"owner", kOwner}};
    // A versions listing reports each object as a single latest version with id "null".
    if (versions) {
      entry["versionId"] = "null";
      entry["isLatest"] = 1;
    }
    contents.push_back(std::move(entry));
    last = key;
  }
  Json doc = {{"name", bucket}, {"prefix", prefix}, {"delimiter", delimiter}, {"marker", marker}};
  if (truncated) {
    // `last` is the last emitted key or common prefix, so the next page resumes right after it.
    doc["nextMarker"] = last;
    if (versions) doc["nextVersionidMarker"] = "null";
  }
  doc["maxKeys"] = max_keys;
  doc["isTruncated"] = truncated;
  doc["contents"] = std::move(contents);
  doc["commonPrefixes"] = std::move(prefixes);
  AnswerJson(res, doc);
  return std::nullopt;
}

std::optional<StoreError> ServeBucketListing(YotBuckets& buckets, const BucketSettings& settings,
                                             httplib::Response& res) {
  Json list = Json::array();
  // Profile falls back to defaults for a bucket never recorded: location "bj", creationDate at
  // Unix second 0.
  for (const std::string& name : buckets.BucketNames()) {
    const BucketProfile profile = settings.Profile(name);
    list.push_back({{"name", name},
                    {"location", profile.location},
                    {"creationDate", IsoDate(profile.created)}});
  }
  AnswerJson(res, {{"owner", kOwner}, {"buckets", list}});
  return std::nullopt;
}

std::optional<StoreError> ServeShareLink(YotBuckets& buckets, const std::string& body, int64_t now,
                                         httplib::Response& res) {
  const Json doc = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  // Exactly five members of the listed types. An extra member, a missing one or a non-integer
  // duration all give MalformedJSON.
  const bool shaped = doc.is_object() && doc.size() == 5 && doc.contains("bucket") &&
                      doc["bucket"].is_string() && doc.contains("endpoint") &&
                      doc["endpoint"].is_string() && doc.contains("prefix") &&
                      doc["prefix"].is_string() && doc.contains("shareCode") &&
                      doc["shareCode"].is_string() && doc.contains("durationSeconds") &&
                      doc["durationSeconds"].is_number_integer();
  if (!shaped) return StoreError{400, "MalformedJSON", "the share request is malformed"};
  const std::string bucket = doc["bucket"].get<std::string>();
  if (!buckets.HasBucket(bucket)) return StoreError{404, "NoSuchBucket", "the bucket does not exist"};
  const std::string code = doc["shareCode"].get<std::string>();
  // The expiry is `now` plus durationSeconds, unchecked: now 1000 with duration 3600 gives 4600.
  AnswerJson(res, {{"shareCode", code},
                   {"shareUrl", "http://share.example.test/s/" + bucket + "/" +
                                    doc["prefix"].get<std::string>()},
                   {"linkExpireTime", now + doc["durationSeconds"].get<int64_t>()}});
  return std::nullopt;
}

// The stored form of a document: tags are answered under other keys than they are sent.
std::optional<StoreError> StoredDocument(const std::string& name, Json doc, Json& stored) {
  // This runs after the required key was checked, so operator[] reads an existing member.
  if (name == "storageClass" &&
      (!doc["storageClass"].is_string() || !kStorageClasses.count(doc["storageClass"].get<std::string>()))) {
    return StoreError{400, "InvalidStorageClass", "unknown storage class"};
  }
  if (name == "copyrightProtection" && (!doc["resource"].is_array() || doc["resource"].empty())) {
    return StoreError{400, "MalformedJSON", "resource must be a non-empty list"};
  }
  // Converts {"tags":[{"tagKey":"a","tagValue":"b"}]} to
  // {"tag":[{"tag_key":"a","tag_value":"b"}]}. Any tag lacking either key refuses the whole
  // document.
  if (name == "tagging") {
    Json tags = Json::array();
    if (!doc["tags"].is_array()) return StoreError{400, "MalformedJSON", "tags must be a list"};
    for (const auto& tag : doc["tags"]) {
      if (!tag.is_object() || !tag.contains("tagKey") || !tag.contains("tagValue")) {
        return StoreError{400, "MalformedJSON", "a tag needs tagKey and tagValue"};
      }
      tags.push_back({{"tag_key", tag["tagKey"]}, {"tag_value", tag["tagValue"]}});
    }
    doc = {{"tag", tags}};
  }
  // A stored logging document always reads back with status "enabled", whatever was sent.
  if (name == "logging") doc["status"] = "enabled";
  stored = std::move(doc);
  return std::nullopt;
}

// The owner always gets FULL_CONTROL. "public-read" and "public-read-write" add a grant for "*";
// any other canned name yields the owner grant alone.
Json CannedAclDocument(const std::string& canned) {
  Json grants = Json::array();
  grants.push_back({{"grantee", {{{"id", "fake-owner"}}}}, {"permission", {"FULL_CONTROL"}}});
  if (canned == "public-read") grants.push_back({{"grantee", {{{"id", "*"}}}}, {"permission", {"READ"}}});
  if (canned == "public-read-write") {
    grants.push_back({{"grantee", {{{"id", "*"}}}}, {"permission", {"READ", "WRITE"}}});
  }
  return {{"accessControlList", grants}, {"owner", {{"id", "fake-owner"}}}};
}

// Null means no default, which makes a GET of an absent document answer 404.
Json DefaultDocument(const std::string& name) {
  if (name == "acl") return CannedAclDocument("private");
  if (name == "storageClass") return {{"storageClass", "STANDARD"}};
  if (name == "versioning") return {{"status", "notEnabled"}};
  return nullptr;
}

// Without an "id" parameter the name is "replication/", the common prefix of every stored rule.
std::string DocumentName(const std::string& resource, const QueryParams& query) {
  if (resource != "replication") return resource;
  const std::string* id = FindQueryParam(query, "id");
  return "replication/" + (id ? *id : std::string());
}

std::optional<StoreError> ServeReplicationReads(const BucketSettings& settings,
                                                const std::string& bucket,
                                                const QueryParams& query, httplib::Response& res) {
  // "list" answers every rule, in name order.
  if (FindQueryParam(query, "list")) {
    Json rules = Json::array();
    for (auto& doc : settings.Documents(bucket, "replication/")) rules.push_back(doc);
    AnswerJson(res, {{"rules", rules}});
    return std::nullopt;
  }
  // A prefix read: with no id every rule matches and the first by name is answered.
  const std::vector<Json> rules = settings.Documents(bucket, DocumentName("replication", query));
  if (rules.empty()) return StoreError{404, "NoSuchReplication", "no such replication rule"};
  AnswerJson(res, rules.front());
  return std::nullopt;
}

std::optional<StoreError> ServeSubResource(BucketSettings& settings, const std::string& resource,
                                           const httplib::Request& req, const std::string& bucket,
                                           const QueryParams& query, const std::string& body,
                                           httplib::Response& res) {
  const SubResource& spec = kSubResources.at(resource);
  std::string name = DocumentName(resource, query);
  // Replication reads go their own way because rules are stored under per-rule names, not under
  // the resource name.
  if (req.method == "GET" && resource == "replication") {
    return ServeReplicationReads(settings, bucket, query, res);
  }
  if (req.method == "GET") {
    std::optional<Json> doc = settings.Document(bucket, name);
    if (!doc && !DefaultDocument(resource).is_null()) doc = DefaultDocument(resource);
    if (!doc) return StoreError{404, "NoSuchConfiguration", "the bucket has no " + resource};
    AnswerJson(res, *doc);
    return std::nullopt;
  }
  if (req.method == "DELETE") {
    if (!spec.deletable) return StoreError{405, "MethodNotAllowed", resource + " cannot be deleted"};
    // Deleting a document that was never stored still answers 204.
    settings.DeleteDocument(bucket, name);
    res.status = 204;
    return std::nullopt;
  }
  if (req.method != "PUT") return StoreError{405, "MethodNotAllowed", "unsupported method"};
  const std::string canned = req.get_header_value("x-nuv-acl");
  // The canned-acl header only counts on the acl resource and excludes a body. The stored document
  // is built by CannedAclDocument, as on GET defaults.
  if (resource == "acl" && !canned.empty()) {
    if (!body.empty()) return StoreError{400, "InvalidArgument", "canned acl and acl body together"};
    if (!kCannedAcls.count(canned)) return StoreError{400, "InvalidArgument", "unknown acl " + canned};
    settings.PutDocument(bucket, name, CannedAclDocument(canned));
    res.status = 200;
    return std::nullopt;
  }
  Json doc;
  if (auto refused = ParseDocument(req, body, doc)) return refused;
  if (!doc.contains(spec.required_key)) {
    return StoreError{400, "MalformedJSON", std::string("the document needs ") + spec.required_key};
  }
  // Without an id parameter a rule is named after its own string "id". With neither, it is stored
  // under the bare "replication/".
  if (resource == "replication" && !FindQueryParam(query, "id") && doc["id"].is_string()) {
    name = "replication/" + doc["id"].get<std::string>();
  }
  Json stored;
  if (auto refused = StoredDocument(resource, std::move(doc), stored)) return refused;
  settings.PutDocument(bucket, name, std::move(stored));
  res.status = 200;
  return std::nullopt;
}

// The figures are fixed; the only check is that a matching rule exists, by the same prefix read as
// a rule GET.
std::optional<StoreError> ServeReplicationProgress(const BucketSettings& settings,
                                                   const std::string& bucket,
                                                   const QueryParams& query, int64_t now,
                                                   httplib::Response& res) {
  if (settings.Documents(bucket, DocumentName("replication", query)).empty()) {
    return StoreError{404, "NoSuchReplication", "no such replication rule"};
  }
  AnswerJson(res, {{"status", "enabled"},
                   {"historyReplicationPercent", 62.5},
                   {"latestReplicationTime", IsoDate(now)}});
  return std::nullopt;
}

std::optional<StoreError> ServeBucketCreation(YotBuckets& buckets, BucketSettings& settings,
                                              const httplib::Request& req, const std::string& bucket,
                                              const std::string& body, int64_t now,
                                              httplib::Response& res) {
  // The name is checked before the body or any existence, so an invalid name is refused even if
  // such a bucket was added directly.
  if (!ValidBucketName(bucket)) return StoreError{400, "InvalidBucketName", "invalid bucket name"};
  // A body is optional. When present it must be a JSON object whose enableMultiAz is a boolean;
  // the value itself is not kept.
  if (!body.empty()) {
    Json doc;
    if (auto refused = ParseDocument(req, body, doc)) return refused;
    if (!doc.contains("enableMultiAz") || !doc["enableMultiAz"].is_boolean()) {
      return StoreError{400, "MalformedJSON", "enableMultiAz must be a boolean"};
    }
  }
  // A false return means the bucket exists, giving 409. Created then records time and tag list
  // only for a bucket without a profile.
  if (!buckets.CreateBucket(bucket)) {
    return StoreError{409, "BucketAlreadyExists", "the bucket exists already"};
  }
  settings.Created(bucket, now, req.get_header_value("x-nuv-tag-list"));
  res.status = 200;
  res.set_header("Location", "/" + bucket);
  return std::nullopt;
}

}  // namespace

// The order matters. The profile check comes before creation, so even a PUT to a foreign bucket
// gets 403. Creation comes before the existence check, and sub-resources come before the listing
// fallback.
std::optional<StoreError> ServeBucketRequest(YotBuckets& buckets, BucketSettings& settings,
                                             const httplib::Request& req, const std::string& bucket,
                                             const QueryParams& query, const std::string& body,
                                             int64_t now, httplib::Response& res) {
  if (bucket.empty()) {
    if (req.method == "GET") return ServeBucketListing(buckets, settings, res);
    if (req.method == "POST" && FindQueryParam(query, "action")) {
      return ServeShareLink(buckets, body, now, res);
    }
    return StoreError{501, "NotImplemented", "operation not served by the fake"};
  }
  const BucketProfile profile = settings.Profile(bucket);
  // Set before any refusal, so error answers carry the type too; unknown buckets report "normal".
  res.set_header("x-nuv-bucket-type", profile.type);
  if (profile.foreign) return StoreError{403, "AccessDenied", "the bucket belongs to another account"};
  // Only a bare PUT creates; a PUT with a sub-resource key goes to ServeSubResource further down.
  if (req.method == "PUT" && query.empty()) {
    return ServeBucketCreation(buckets, settings, req, bucket, body, now, res);
  }
  if (!buckets.HasBucket(bucket)) return StoreError{404, "NoSuchBucket", "the bucket does not exist"};
  if (req.method == "DELETE" && query.empty()) {
    // A refusal from RemoveBucket is returned as is and leaves the settings untouched.
    if (auto refused = buckets.RemoveBucket(bucket)) return refused;
    settings.Forget(bucket);
    res.status = 204;
    return std::nullopt;
  }
  if (req.method == "HEAD") {
    res.status = 200;
    return std::nullopt;
  }
  if (req.method == "GET" && FindQueryParam(query, "location")) {
    AnswerJson(res, {{"locationConstraint", profile.location}});
    return std::nullopt;
  }
  if (req.method == "POST" && FindQueryParam(query, "delete")) {
    return ServeMultiDelete(buckets, req, bucket, body, res);
  }
  if (req.method == "GET" && FindQueryParam(query, "replicationProgress")) {
    return ServeReplicationProgress(settings, bucket, query, now, res);
  }
  for (const auto& [resource, spec] : kSubResources) {
    if (FindQueryParam(query, resource)) {
      return ServeSubResource(settings, resource, req, bucket, query, body, res);
    }
  }
  // A GET with "uploads" falls through to 501 rather than being listed as objects.
  if (req.method == "GET" && !FindQueryParam(query, "uploads")) {
    return ServeObjectListing(buckets, bucket, query, res);
  }
  return StoreError{501, "NotImplemented", "operation not served by the fake"};
}

}  // namespace fakes
