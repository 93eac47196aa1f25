/*
 * Turns a write request's headers into the fields of a StoredObject. UserMetaOf collects the user
 * metadata, ClassAndAclFrom checks the storage class and canned ACL against the known sets, and
 * AttributesFrom adds the media and caching headers after that check. A refusal returns before any
 * media header is copied, but a storage class accepted just before a refused ACL stays set on the
 * object.
 */
#include "tests/fakes/yot/object_attributes.h"

#include "tests/fakes/yot/wire_text.h"

namespace fakes {

// Names are matched in lower case, so "X-Nuv-Meta-Color: red" is stored under "color". When two
// spellings of one name arrive, the one visited last wins.
std::map<std::string, std::string> UserMetaOf(const httplib::Headers& headers) {
  std::map<std::string, std::string> meta;
  for (const auto& [name, value] : headers) {
    const std::string lower = AsciiLower(name);
    if (lower.starts_with(kMetaPrefix)) meta[lower.substr(kMetaPrefix.size())] = value;
  }
  return meta;
}

std::optional<StoreError> ClassAndAclFrom(const httplib::Request& req, StoredObject& object) {
  const std::string storage_class = req.get_header_value("x-nuv-storage-class");
  // An absent or empty header leaves the object's class as it was, so a copy keeps its source's
  // class.
  if (!storage_class.empty()) {
    if (!kStorageClasses.count(storage_class)) {
      return StoreError{400, "InvalidStorageClass", "unknown storage class " + storage_class};
    }
    object.storage_class = storage_class;
  }
  const std::string acl = req.get_header_value("x-nuv-acl");
  if (!acl.empty()) {
    if (!kCannedAcls.count(acl)) return StoreError{400, "InvalidArgument", "unknown acl " + acl};
    object.acl = acl;
  }
  return std::nullopt;
}

std::optional<StoreError> AttributesFrom(const httplib::Request& req, StoredObject& object) {
  if (auto refused = ClassAndAclFrom(req, object)) return refused;
  // Content-Type changes only when it is sent. The other four headers are always assigned, so an
  // absent one clears any value carried in from a copy source.
  if (req.has_header("Content-Type")) object.content_type = req.get_header_value("Content-Type");
  object.cache_control = req.get_header_value("Cache-Control");
  object.content_disposition = req.get_header_value("Content-Disposition");
  object.content_encoding = req.get_header_value("Content-Encoding");
  object.expires = req.get_header_value("Expires");
  return std::nullopt;
}

}  // namespace fakes
