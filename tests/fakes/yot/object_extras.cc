/*
 * Serves the object requests other than reads, writes and multipart uploads. ServeObjectExtras
 * chooses an action by method and query flags and loads the stored object. A helper then checks
 * and changes it, and the result is written back only when no refusal came. The helpers return a
 * StoreError instead of writing an error answer. ServeMultiDelete removes a JSON list of keys and
 * reports those it could not remove.
 */
#include "tests/fakes/yot/object_extras.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "tests/fakes/yot/object_attributes.h"

namespace fakes {
namespace {

using Json = nlohmann::json;

// Allows one to nine digits, which keeps any accepted value within an int. The text "0" is
// refused.
bool IsPositiveDecimal(const std::string& text) {
  return !text.empty() && text.size() < 10 && text != "0" &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// id="a",id="b"
bool IsGranteeList(const std::string& text) {
  // Splits at commas and requires each item to be id="..." with no quote inside. For id="a",id="b"
  // the first item is the 6 characters id="a". An empty id (5 characters) or a trailing comma
  // fails.
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    // When no comma is left, a length of npos takes the rest of the text.
    const std::string item = text.substr(start, comma == std::string::npos ? comma : comma - start);
    if (item.size() < 6 || !item.starts_with("id=\"") || !item.ends_with("\"") ||
        item.find('"', 4) != item.size() - 1) {
      return false;
    }
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// Checks the tier, then the days, then the class, so a malformed header gets 400 even on an object
// that is not archived. Success only marks the restore as ongoing.
std::optional<StoreError> Restore(StoredObject& object, const httplib::Request& req) {
  const std::string tier = req.get_header_value("x-nuv-restore-tier");
  if (tier != "Standard" && tier != "Expedited") {
    return StoreError{400, "InvalidArgument", "unknown restore tier " + tier};
  }
  if (!IsPositiveDecimal(req.get_header_value("x-nuv-restore-days"))) {
    return StoreError{400, "InvalidArgument", "restore days must be a positive number"};
  }
  if (object.storage_class != "ARCHIVE") {
    return StoreError{403, "InvalidObjectState", "only archived objects are restored"};
  }
  object.restore = "ongoing-request=\"true\"";
  return std::nullopt;
}

// Tags from every tagInfo of every tagSet merge into one map, and a later duplicate key overwrites
// an earlier one. They are assigned only at the end, so a bad entry anywhere leaves the old tags
// in place.
std::optional<StoreError> PutTags(StoredObject& object, const std::string& body) {
  // A parse failure gives a value that is not an object, which falls into the MalformedJSON
  // refusal below.
  const Json doc = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object() || !doc.contains("tagSet") || !doc["tagSet"].is_array()) {
    return StoreError{400, "MalformedJSON", "tagSet must be a list"};
  }
  std::map<std::string, std::string> tags;
  for (const auto& set : doc["tagSet"]) {
    if (!set.is_object() || !set.contains("tagInfo") || !set["tagInfo"].is_array()) {
      return StoreError{400, "MalformedJSON", "tagInfo must be a list"};
    }
    for (const auto& tag : set["tagInfo"]) {
      if (!tag.is_object() || !tag.contains("key") || !tag["key"].is_string() ||
          !tag.contains("value") || !tag["value"].is_string()) {
        return StoreError{400, "MalformedJSON", "a tag needs key and value"};
      }
      tags[tag["key"].get<std::string>()] = tag["value"].get<std::string>();
    }
  }
  object.tags = std::move(tags);
  return std::nullopt;
}

std::optional<StoreError> PutAcl(StoredObject& object, const httplib::Request& req,
                                 const std::string& body) {
  const std::string read = req.get_header_value("x-nuv-grant-read");
  const std::string full = req.get_header_value("x-nuv-grant-full-control");
  // Counts the ways an ACL is given: the canned header, read grants, full-control grants, or a
  // JSON body. Exactly one must be present, so a canned ACL together with a body is refused.
  const int ways = req.has_header("x-nuv-acl") + !read.empty() + !full.empty() + !body.empty();
  if (ways != 1) return StoreError{400, "InvalidArgument", "give exactly one ACL setting"};
  if (auto refused = ClassAndAclFrom(req, object)) return refused;
  for (const std::string* grantees : {&read, &full}) {
    if (!grantees->empty() && !IsGranteeList(*grantees)) {
      return StoreError{400, "InvalidArgument", "grantees must be id=\"...\" items"};
    }
  }
  // Only a read grant naming id="*" changes the ACL. A full-control grant is checked for form
  // only.
  if (!read.empty() && read.find("id=\"*\"") != std::string::npos) object.acl = "public-read";
  if (!body.empty()) {
    const Json doc = Json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object() || !doc.contains("accessControlList")) {
      return StoreError{400, "MalformedJSON", "the document needs accessControlList"};
    }
    // A quoted "*" anywhere in the serialized document makes the object public-read; any other
    // document makes it private.
    object.acl = doc.dump().find(R"("*")") != std::string::npos ? "public-read" : "private";
  }
  return std::nullopt;
}

// All tags go into a single tagSet whose tagInfo is one object keyed by tag key.
void AnswerTags(const StoredObject& object, httplib::Response& res) {
  Json info = Json::object();
  for (const auto& [key, value] : object.tags) info[key] = value;
  res.status = 200;
  res.set_content(Json{{"tagSet", Json::array({Json{{"tagInfo", info}}})}}.dump(),
                  "application/json");
}

void AnswerSymlink(const StoredObject& link, httplib::Response& res) {
  res.status = 200;
  res.set_header("x-nuv-symlink-target", link.symlink_target);
  if (!link.symlink_bucket.empty()) res.set_header("x-nuv-symlink-bucket", link.symlink_bucket);
}

// The link replaces whatever is stored at the key and takes fresh attributes from the request.
// With forbid-overwrite "true", an existing key is refused with 409 before the class and ACL are
// checked.
std::optional<StoreError> PutSymlink(YotBuckets& buckets, const httplib::Request& req,
                                     const std::string& bucket, const std::string& key) {
  StoredObject link;
  link.object_type = "Symlink";
  link.symlink_target = req.get_header_value("x-nuv-symlink-target");
  link.symlink_bucket = req.get_header_value("x-nuv-symlink-bucket");
  if (link.symlink_target.empty()) {
    return StoreError{400, "InvalidArgument", "x-nuv-symlink-target is required"};
  }
  if (req.get_header_value("x-nuv-forbid-overwrite") == "true" && buckets.Get(bucket, key)) {
    return StoreError{409, "FileAlreadyExists", "the link name is taken"};
  }
  if (auto refused = ClassAndAclFrom(req, link)) return refused;
  link.user_meta = UserMetaOf(req.headers);
  buckets.Put(bucket, key, std::move(link));
  return std::nullopt;
}

// Only the document's shape is checked; the expression itself is never read.
std::optional<StoreError> Select(const StoredObject& object, const std::string& body,
                                 httplib::Response& res) {
  const Json doc = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object() || !doc.contains("selectRequest") || !doc["selectRequest"].is_object() ||
      !doc["selectRequest"].contains("expression")) {
    return StoreError{400, "MalformedJSON", "the select document needs selectRequest.expression"};
  }
  // The fake runs no query: it streams the object's content as the result.
  res.status = 200;
  res.set_content(object.data.str(), "application/octet-stream");
  return std::nullopt;
}

}  // namespace

bool ServeObjectExtras(YotBuckets& buckets, const httplib::Request& req, const std::string& bucket,
                       const std::string& key, const QueryParams& query, const std::string& body,
                       std::optional<StoreError>& refusal, httplib::Response& res) {
  // A parameter counts when present, whatever its value.
  auto has = [&query](const char* name) { return FindQueryParam(query, name) != nullptr; };
  const std::string& method = req.method;
  // A plain DELETE answers 204 whether or not the key existed, since Remove's result is ignored.
  // DELETEs carrying uploadId, tagging or acl are served elsewhere.
  if (method == "DELETE" && !has("uploadId") && !has("tagging") && !has("acl")) {
    buckets.Remove(bucket, key);
    res.status = 204;
    return true;
  }
  // Handled before the existence lookup, because this request creates the object.
  if (method == "PUT" && has("symlink")) {
    refusal = PutSymlink(buckets, req, bucket, key);
    if (!refusal) res.status = 200;
    return true;
  }
  // Any other combination returns false so the caller serves the request.
  const bool handled = (method == "POST" && (has("restore") || has("select"))) ||
                       (method == "GET" && (has("symlink") || has("tagging"))) ||
                       ((method == "PUT" || method == "DELETE") && (has("tagging") || has("acl")));
  if (!handled) return false;
  // Get yields a copy, so the changes below reach the store only through the Put at the end.
  std::optional<StoredObject> object = buckets.Get(bucket, key);
  if (!object) {
    refusal = StoreError{404, "NoSuchKey", "the object does not exist"};
    return true;
  }
  // Set before the helpers run; a refusal they return replaces this answer.
  res.status = method == "DELETE" ? 204 : 200;
  if (method == "GET" && has("symlink")) {
    if (object->object_type != "Symlink") refusal = StoreError{400, "NotSymlink", "no link"};
    if (!refusal) AnswerSymlink(*object, res);
    return true;
  }
  // Only GET with tagging reaches this point, since GET with symlink returned above.
  if (method == "GET") {
    AnswerTags(*object, res);
    return true;
  }
  if (method == "POST" && has("select")) {
    refusal = Select(*object, body, res);
    return true;
  }
  // A POST reaching here is a restore, since select returned above.
  if (method == "POST") refusal = Restore(*object, req);
  if (method == "PUT" && has("tagging")) refusal = PutTags(*object, body);
  if (method == "PUT" && has("acl")) refusal = PutAcl(*object, req, body);
  if (method == "DELETE" && has("tagging")) object->tags.clear();
  if (method == "DELETE" && has("acl")) object->acl = "private";
  // On refusal nothing is written back, so a failed change leaves the stored object as it was.
  if (!refusal) buckets.Put(bucket, key, std::move(*object));
  return true;
}

std::optional<StoreError> ServeMultiDelete(YotBuckets& buckets, const httplib::Request& req,
                                           const std::string& bucket, const std::string& body,
                                           httplib::Response& res) {
  // The Content-Type must match exactly, charset included.
  if (req.get_header_value("Content-Type") != "application/json; charset=utf-8") {
    return StoreError{400, "InvalidContentType", "a multi-delete is sent as JSON"};
  }
  const Json doc = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object() || !doc.contains("objects") || !doc["objects"].is_array()) {
    return StoreError{400, "MalformedJSON", "objects must be a list"};
  }
  Json errors = Json::array();
  // Each key that Remove does not report as removed is added to the error list. The status stays
  // 200 either way.
  for (const auto& entry : doc["objects"]) {
    const std::string key = entry.value("key", "");
    if (!buckets.Remove(bucket, key)) {
      errors.push_back({{"key", key}, {"code", "NoSuchKey"}, {"message", "no such object"}});
    }
  }
  res.status = 200;
  // When every key was removed, no body is set.
  if (!errors.empty()) res.set_content(Json{{"errors", errors}}.dump(), "application/json");
  return std::nullopt;
}

}  // namespace fakes
