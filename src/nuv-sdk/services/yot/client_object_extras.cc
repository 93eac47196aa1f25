/*
 * Object operations beyond plain put and get: single, versioned and batch deletion, archive
 * restore, symlinks, tags, ACLs and select queries. Most methods forward to an api:: function with
 * *YotContext. The convenience forms first turn a string, struct, key list or file into a Body.
 * They hand it, through sendWithOwnBody, to the Body-taking method, so the body exists only for
 * that call. Every ACL setter reaches api::PutObjectAcl with at most one of its four sources
 * filled in: a canned ACL, a body, read-grant ids or full-control ids.
 */
#include "nuv-sdk/services/yot/api/tables.h"
#include "nuv-sdk/services/yot/body_forms.h"
#include "nuv-sdk/services/yot/client.h"

namespace nuv::yot {

platform::Result<void> Client::DeleteObject(const std::string& bucket, const std::string& object) {
  // Same request as DeleteObjectVersion, with an empty version id.
  return api::DeleteObject(*this, bucket, object, "", *YotContext);
}

platform::Result<void> Client::DeleteObjectVersion(const std::string& bucket,
                                                   const std::string& object,
                                                   const std::string& versionId) {
  return api::DeleteObject(*this, bucket, object, versionId, *YotContext);
}

platform::Result<api::DeleteMultipleObjectsResult> Client::DeleteMultipleObjects(
    const std::string& bucket, const Body* body) {
  return api::DeleteMultipleObjects(*this, bucket, body, *YotContext);
}

platform::Result<api::DeleteMultipleObjectsResult> Client::DeleteMultipleObjectsFromString(
    const std::string& bucket, std::string json) {
  // json is taken by value and moved into the string body, so no extra copy is made here. The
  // lambda receives that body and sends it through DeleteMultipleObjects.
  return sendWithOwnBody(NewBodyFromString(std::move(json)),
                         [&](const Body* body) { return DeleteMultipleObjects(bucket, body); });
}

platform::Result<api::DeleteMultipleObjectsResult> Client::DeleteMultipleObjectsFromStruct(
    const std::string& bucket, const api::DeleteMultipleObjectsArgs& objects) {
  // The struct is serialized to JSON and sent as a string body. The struct route and the string
  // route therefore produce the same request for equal content.
  return DeleteMultipleObjectsFromString(bucket, api::encodeJson(objects));
}

platform::Result<api::DeleteMultipleObjectsResult> Client::DeleteMultipleObjectsFromKeyList(
    const std::string& bucket, const std::vector<std::string>& keys) {
  // When api::deleteKeysDocument fails, no request is sent and its error is returned unchanged.
  auto document = api::deleteKeysDocument(keys);
  if (!document) return platform::Fail(document.error());
  return DeleteMultipleObjectsFromString(bucket, std::move(*document));
}

platform::Result<void> Client::RestoreObject(const std::string& bucket, const std::string& object,
                                             int64_t days, const std::string& tier) {
  // Both checks run before any request. A tier not in VALID_RESTORE_TIER fails first; then days
  // must be at least 1. For example, days 0 with a valid tier fails with "invalid restore days",
  // and days 0 with an invalid tier reports the tier.
  if (!api::VALID_RESTORE_TIER.count(tier)) return platform::Fail("invalid restore tier");
  if (days <= 0) return platform::Fail("invalid restore days");
  return api::RestoreObject(*this, bucket, object, api::ArchiveRestoreArgs{tier, days},
                            *YotContext);
}

platform::Result<void> Client::PutSymlink(const std::string& bucket, const std::string& target,
                                          const std::string& link,
                                          const api::PutSymlinkArgs* args) {
  // target and link reach api::PutObjectSymlink in that same order, so swapping them changes which
  // name is created.
  return api::PutObjectSymlink(*this, bucket, target, link, args, *YotContext);
}

platform::Result<std::string> Client::GetSymlink(const std::string& bucket,
                                                 const std::string& link) {
  return api::GetObjectSymlink(*this, bucket, link, *YotContext);
}

platform::Result<void> Client::PutObjectTag(const std::string& bucket, const std::string& object,
                                            const api::PutObjectTagArgs* tags) {
  return api::PutObjectTag(*this, bucket, object, tags, *YotContext);
}

platform::Result<nlohmann::json> Client::GetObjectTag(const std::string& bucket,
                                                      const std::string& object) {
  return api::GetObjectTag(*this, bucket, object, *YotContext);
}

platform::Result<void> Client::DeleteObjectTag(const std::string& bucket,
                                               const std::string& object) {
  return api::DeleteObjectTag(*this, bucket, object, *YotContext);
}

platform::Result<void> Client::PutObjectAcl(const std::string& bucket, const std::string& object,
                                            const Body* body) {
  // Body form: an empty canned ACL and no grant lists, so the ACL comes only from body.
  return api::PutObjectAcl(*this, bucket, object, "", body, {}, {}, *YotContext);
}

platform::Result<void> Client::PutObjectAclFromCanned(const std::string& bucket,
                                                      const std::string& object,
                                                      const std::string& cannedAcl) {
  // Canned form: no body and no grants. cannedAcl is passed as given, with no check against known
  // names here.
  return api::PutObjectAcl(*this, bucket, object, cannedAcl, nullptr, {}, {}, *YotContext);
}

platform::Result<void> Client::PutObjectAclGrantRead(const std::string& bucket,
                                                     const std::string& object,
                                                     const std::vector<std::string>& ids) {
  // ids fill the first grant list and the second stays empty; PutObjectAclGrantFullControl is the
  // same call with the two lists swapped.
  return api::PutObjectAcl(*this, bucket, object, "", nullptr, ids, {}, *YotContext);
}

platform::Result<void> Client::PutObjectAclGrantFullControl(const std::string& bucket,
                                                            const std::string& object,
                                                            const std::vector<std::string>& ids) {
  return api::PutObjectAcl(*this, bucket, object, "", nullptr, {}, ids, *YotContext);
}

platform::Result<void> Client::PutObjectAclFromFile(const std::string& bucket,
                                                    const std::string& object,
                                                    const std::string& path) {
  // The file's contents become the ACL body and are sent through the body form of PutObjectAcl.
  return sendWithOwnBody(NewBodyFromFile(path),
                         [&](const Body* body) { return PutObjectAcl(bucket, object, body); });
}

platform::Result<void> Client::PutObjectAclFromString(const std::string& bucket,
                                                      const std::string& object,
                                                      std::string json) {
  return sendWithOwnBody(NewBodyFromString(std::move(json)),
                         [&](const Body* body) { return PutObjectAcl(bucket, object, body); });
}

platform::Result<void> Client::PutObjectAclFromStruct(const std::string& bucket,
                                                      const std::string& object,
                                                      const api::PutObjectAclArgs& acl) {
  // The struct is encoded as JSON and takes the string route. A struct and its equivalent JSON
  // text therefore send identical bodies.
  return PutObjectAclFromString(bucket, object, api::encodeJson(acl));
}

platform::Result<void> Client::DeleteObjectAcl(const std::string& bucket,
                                               const std::string& object) {
  return api::DeleteObjectAcl(*this, bucket, object, *YotContext);
}

platform::Result<api::SelectObjectResult> Client::SelectObject(const std::string& bucket,
                                                               const std::string& object,
                                                               const api::SelectObjectArgs& args) {
  return api::SelectObject(*this, bucket, object, args, *YotContext);
}

}  // namespace nuv::yot
