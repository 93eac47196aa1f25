#include "nuv-sdk/services/yot/api/bucket_config.h"

#include "nuv-sdk/nuv/nuv_request.h"
#include "nuv-sdk/nuv/nuv_response.h"
#include "nuv-sdk/services/yot/api/operation.h"
#include "nuv-sdk/services/yot/api/request_rules.h"
#include "nuv-sdk/services/yot/api/routing.h"

namespace nuv::yot::api {
namespace {

// Set as Content-Type only when a body is attached; a PUT without a body gets no Content-Type from
// this file.
constexpr char kJsonContentType[] = "application/json;charset=utf-8";

// A request on "/" + bucket for the sub-resource `key`, with "id" when a rule id is given.
NuvRequest subResourceRequest(const char* method, const std::string& bucket, const char* key,
                              const std::string& ruleId = "") {
  NuvRequest request = newRequest(method, getBucketUri(bucket));
  // The sub-resource is a parameter with an empty value: key "lifecycle" with rule id "r1" gives
  // the parameters lifecycle and id=r1, and an empty rule id adds no id.
  request.SetParam(key, "");
  if (!ruleId.empty()) request.SetParam("id", ruleId);
  return request;
}

// Sends a prepared PUT with the body as a JSON document, or without a body when none is given.
platform::Result<void> sendPut(nuv::Client& client, const std::string& bucket, NuvRequest& request,
                               const Body* body, const YotContext& context) {
  // The name is checked here rather than in subResourceRequest, so a refused name fails after the
  // request is built but before the body is attached or anything is sent.
  if (auto named = requireBucketName(bucket); !named) return named;
  // A null body sends the PUT empty; the website, cors and replication setters pass null through,
  // while logging and lifecycle refuse it earlier in putRequiredBody.
  if (body) {
    request.SetHeader("Content-Type", kJsonContentType);
    request.SetBody(*body);
  }
  return sendForNothing(client, request, context, bucket);
}

platform::Result<void> putBody(nuv::Client& client, const std::string& bucket, const char* key,
                               const Body* body, const YotContext& context,
                               const std::string& ruleId = "") {
  NuvRequest request = subResourceRequest("PUT", bucket, key, ruleId);
  return sendPut(client, bucket, request, body, context);
}

platform::Result<void> putRequiredBody(nuv::Client& client, const std::string& bucket,
                                       const char* key, const Body* body,
                                       const YotContext& context) {
  // The key is built into the message, e.g. "logging" gives "bucket logging body should not be
  // empty"; this check comes before the bucket name check.
  if (!body) return clientError(std::string("bucket ") + key + " body should not be empty");
  return putBody(client, bucket, key, body, context);
}

platform::Result<void> putJson(nuv::Client& client, const std::string& bucket, const char* key,
                               std::string json, const YotContext& context) {
  // A failure to build the body is returned before any request exists. &*body below points into
  // this local, which lives until putBody returns.
  auto body = NewBodyFromString(std::move(json));
  if (!body) return platform::Fail(body.error());
  return putBody(client, bucket, key, &*body, context);
}

template <class T>
platform::Result<T> getDocument(nuv::Client& client, const std::string& bucket, const char* key,
                                const YotContext& context, const std::string& ruleId = "") {
  // A refused name fails before the request is built, and the decoded document is returned whole
  // as T.
  if (auto named = requireBucketName(bucket); !named) return platform::Fail(named.error());
  NuvRequest request = subResourceRequest("GET", bucket, key, ruleId);
  return sendForJson<T>(client, request, context, bucket);
}

// One field of a sub-resource's document.
template <class T, class Field>
platform::Result<Field> getDocumentField(nuv::Client& client, const std::string& bucket,
                                         const char* key, const YotContext& context,
                                         Field T::*field) {
  auto doc = getDocument<T>(client, bucket, key, context);
  if (!doc) return platform::Fail(doc.error());
  // The decoded record is moved and only the chosen member is kept; e.g. the storageClass document
  // yields just StorageClassType::StorageClass.
  return std::move(*doc).*field;
}

platform::Result<void> deleteDocument(nuv::Client& client, const std::string& bucket,
                                      const char* key, const YotContext& context,
                                      const std::string& ruleId = "") {
  // Same name check and sub-resource form as the getters, with no body and no decoded answer.
  if (auto named = requireBucketName(bucket); !named) return named;
  NuvRequest request = subResourceRequest("DELETE", bucket, key, ruleId);
  return sendForNothing(client, request, context, bucket);
}

}  // namespace

platform::Result<void> PutBucketAcl(nuv::Client& client, const std::string& bucket,
                                    const std::string& cannedAcl, const Body* body,
                                    const YotContext& context) {
  // A canned ACL and an ACL body exclude each other; either one alone, or neither, is passed on.
  if (!cannedAcl.empty() && body) {
    return clientError("YOT does not support cannedAcl and acl file at the same time");
  }
  // The request, canned ACL included, is prepared before sendPut checks the bucket name and
  // attaches any body as JSON.
  NuvRequest request = subResourceRequest("PUT", bucket, "acl");
  validCannedAcl(request, cannedAcl);
  return sendPut(client, bucket, request, body, context);
}

platform::Result<GetBucketAclResult> GetBucketAcl(nuv::Client& client, const std::string& bucket,
                                                  const YotContext& context) {
  return getDocument<GetBucketAclResult>(client, bucket, "acl", context);
}

platform::Result<void> PutBucketLogging(nuv::Client& client, const std::string& bucket,
                                        const Body* body, const YotContext& context) {
  // Logging, like lifecycle below, requires a body; a null one yields a client error before the
  // bucket name is looked at.
  return putRequiredBody(client, bucket, "logging", body, context);
}

platform::Result<GetBucketLoggingResult> GetBucketLogging(nuv::Client& client,
                                                          const std::string& bucket,
                                                          const YotContext& context) {
  return getDocument<GetBucketLoggingResult>(client, bucket, "logging", context);
}

platform::Result<void> DeleteBucketLogging(nuv::Client& client, const std::string& bucket,
                                           const YotContext& context) {
  return deleteDocument(client, bucket, "logging", context);
}

platform::Result<void> PutBucketLifecycle(nuv::Client& client, const std::string& bucket,
                                          const Body* body, const YotContext& context) {
  return putRequiredBody(client, bucket, "lifecycle", body, context);
}

platform::Result<GetBucketLifecycleResult> GetBucketLifecycle(nuv::Client& client,
                                                              const std::string& bucket,
                                                              const YotContext& context) {
  return getDocument<GetBucketLifecycleResult>(client, bucket, "lifecycle", context);
}

platform::Result<void> DeleteBucketLifecycle(nuv::Client& client, const std::string& bucket,
                                             const YotContext& context) {
  return deleteDocument(client, bucket, "lifecycle", context);
}

platform::Result<void> PutBucketStorageclass(nuv::Client& client, const std::string& bucket,
                                             const std::string& storageClass,
                                             const YotContext& context) {
  // The bare name is wrapped in StorageClassType and encoded, so the service receives a JSON
  // document rather than a plain string.
  return putJson(client, bucket, "storageClass", encodeJson(StorageClassType{storageClass}),
                 context);
}

platform::Result<std::string> GetBucketStorageclass(nuv::Client& client, const std::string& bucket,
                                                    const YotContext& context) {
  // Reads the same storageClass document the setter writes and returns only its StorageClass
  // member.
  return getDocumentField(client, bucket, "storageClass", context,
                          &StorageClassType::StorageClass);
}

platform::Result<void> PutBucketReplication(nuv::Client& client, const std::string& bucket,
                                            const Body* body, const std::string& ruleId,
                                            const YotContext& context) {
  // An empty ruleId leaves out the id parameter, and a null body sends the PUT without a body.
  return putBody(client, bucket, "replication", body, context, ruleId);
}

platform::Result<GetBucketReplicationResult> GetBucketReplication(nuv::Client& client,
                                                                  const std::string& bucket,
                                                                  const std::string& ruleId,
                                                                  const YotContext& context) {
  // The same rule id, when given, selects the rule to read, as the "id" parameter.
  return getDocument<GetBucketReplicationResult>(client, bucket, "replication", context, ruleId);
}

platform::Result<ListBucketReplicationResult> ListBucketReplication(nuv::Client& client,
                                                                    const std::string& bucket,
                                                                    const YotContext&) {
  if (auto named = requireBucketName(bucket); !named) return platform::Fail(named.error());
  NuvRequest request = subResourceRequest("GET", bucket, "replication");
  // "list" is added beside the replication parameter, so this reads a list document rather than a
  // single rule.
  request.SetParam("list", "");
  NuvResponse response;
  // Sent directly through client.SendRequest, not through sendOperation or sendForJson like the
  // other getters, and the body is decoded by hand below.
  if (auto sent = client.SendRequest(request, response); !sent) {
    return platform::Fail(sent.error());
  }
  ListBucketReplicationResult result;
  // ParseJsonBody decodes the body's first JSON value, closes the body and turns a JSON conversion
  // exception into a failure.
  if (auto parsed = response.ParseJsonBody(result); !parsed) return platform::Fail(parsed.error());
  return result;
}

platform::Result<void> DeleteBucketReplication(nuv::Client& client, const std::string& bucket,
                                               const std::string& ruleId,
                                               const YotContext& context) {
  return deleteDocument(client, bucket, "replication", context, ruleId);
}

platform::Result<GetBucketReplicationProgressResult> GetBucketReplicationProgress(
    nuv::Client& client, const std::string& bucket, const std::string& ruleId,
    const YotContext& context) {
  // Progress has its own sub-resource key, "replicationProgress", and takes the same optional rule
  // id.
  return getDocument<GetBucketReplicationProgressResult>(client, bucket, "replicationProgress",
                                                         context, ruleId);
}

platform::Result<void> PutBucketEncryption(nuv::Client& client, const std::string& bucket,
                                           const std::string& algorithm,
                                           const YotContext& context) {
  // The algorithm name is wrapped in BucketEncryptionType and sent as a JSON document.
  return putJson(client, bucket, "encryption", encodeJson(BucketEncryptionType{algorithm}),
                 context);
}

platform::Result<std::string> GetBucketEncryption(nuv::Client& client, const std::string& bucket,
                                                  const YotContext& context) {
  // Only EncryptionAlgorithm is returned from the decoded encryption document.
  return getDocumentField(client, bucket, "encryption", context,
                          &BucketEncryptionType::EncryptionAlgorithm);
}

platform::Result<void> DeleteBucketEncryption(nuv::Client& client, const std::string& bucket,
                                              const YotContext& context) {
  return deleteDocument(client, bucket, "encryption", context);
}

platform::Result<void> PutBucketStaticWebsite(nuv::Client& client, const std::string& bucket,
                                              const Body* body, const YotContext& context) {
  return putBody(client, bucket, "website", body, context);
}

platform::Result<GetBucketStaticWebsiteResult> GetBucketStaticWebsite(nuv::Client& client,
                                                                      const std::string& bucket,
                                                                      const YotContext& context) {
  return getDocument<GetBucketStaticWebsiteResult>(client, bucket, "website", context);
}

platform::Result<void> DeleteBucketStaticWebsite(nuv::Client& client, const std::string& bucket,
                                                 const YotContext& context) {
  return deleteDocument(client, bucket, "website", context);
}

platform::Result<void> PutBucketCors(nuv::Client& client, const std::string& bucket,
                                     const Body* body, const YotContext& context) {
  return putBody(client, bucket, "cors", body, context);
}

platform::Result<GetBucketCorsResult> GetBucketCors(nuv::Client& client, const std::string& bucket,
                                                    const YotContext& context) {
  return getDocument<GetBucketCorsResult>(client, bucket, "cors", context);
}

platform::Result<void> DeleteBucketCors(nuv::Client& client, const std::string& bucket,
                                        const YotContext& context) {
  return deleteDocument(client, bucket, "cors", context);
}

platform::Result<void> PutBucketCopyrightProtection(nuv::Client& client, const std::string& bucket,
                                                    const std::vector<std::string>& resources,
                                                    const YotContext& context) {
  // An empty resource list is refused before encoding; the bucket name is checked only later, in
  // sendPut.
  if (resources.empty()) return clientError("the resource to set copyright protection is empty");
  return putJson(client, bucket, "copyrightProtection",
                 encodeJson(CopyrightProtectionType{resources}), context);
}

platform::Result<std::vector<std::string>> GetBucketCopyrightProtection(
    nuv::Client& client, const std::string& bucket, const YotContext& context) {
  // The decoded Resource list is returned as the setter's resources were given.
  return getDocumentField(client, bucket, "copyrightProtection", context,
                          &CopyrightProtectionType::Resource);
}

platform::Result<void> DeleteBucketCopyrightProtection(nuv::Client& client,
                                                       const std::string& bucket,
                                                       const YotContext& context) {
  return deleteDocument(client, bucket, "copyrightProtection", context);
}

platform::Result<void> PutBucketTrash(nuv::Client& client, const std::string& bucket,
                                      const PutBucketTrashReq& trash, const YotContext& context) {
  // The trash record is encoded as it stands, with no check of its fields here.
  return putJson(client, bucket, "trash", encodeJson(trash), context);
}

platform::Result<GetBucketTrashResult> GetBucketTrash(nuv::Client& client, const std::string& bucket,
                                                      const YotContext& context) {
  return getDocument<GetBucketTrashResult>(client, bucket, "trash", context);
}

platform::Result<void> DeleteBucketTrash(nuv::Client& client, const std::string& bucket,
                                         const YotContext& context) {
  return deleteDocument(client, bucket, "trash", context);
}

platform::Result<void> PutBucketNotification(nuv::Client& client, const std::string& bucket,
                                             const PutBucketNotificationReq& notification,
                                             const YotContext& context) {
  // The whole notification record becomes the JSON body.
  return putJson(client, bucket, "notification", encodeJson(notification), context);
}

platform::Result<PutBucketNotificationReq> GetBucketNotification(nuv::Client& client,
                                                                 const std::string& bucket,
                                                                 const YotContext& context) {
  // Decodes into the same record type the setter sends, so a document read here can be passed back
  // to PutBucketNotification.
  return getDocument<PutBucketNotificationReq>(client, bucket, "notification", context);
}

platform::Result<void> DeleteBucketNotification(nuv::Client& client, const std::string& bucket,
                                                const YotContext& context) {
  return deleteDocument(client, bucket, "notification", context);
}

platform::Result<void> PutBucketMirror(nuv::Client& client, const std::string& bucket,
                                       const PutBucketMirrorArgs* mirror,
                                       const YotContext& context) {
  // Unlike the setters that take a Body, a null mirror still goes through putJson, so the PUT
  // always carries encodeJsonOrNull's output as a JSON body with Content-Type.
  return putJson(client, bucket, "mirroring", encodeJsonOrNull(mirror), context);
}

platform::Result<PutBucketMirrorArgs> GetBucketMirror(nuv::Client& client, const std::string& bucket,
                                                      const YotContext& context) {
  // Read back as the same args type that PutBucketMirror encodes.
  return getDocument<PutBucketMirrorArgs>(client, bucket, "mirroring", context);
}

platform::Result<void> DeleteBucketMirror(nuv::Client& client, const std::string& bucket,
                                          const YotContext& context) {
  return deleteDocument(client, bucket, "mirroring", context);
}

platform::Result<void> PutBucketTag(nuv::Client& client, const std::string& bucket,
                                    const PutBucketTagArgs* tags, const YotContext& context) {
  // As with mirroring, null tags still send encodeJsonOrNull's output as the body.
  return putJson(client, bucket, "tagging", encodeJsonOrNull(tags), context);
}

platform::Result<GetBucketTagResult> GetBucketTag(nuv::Client& client, const std::string& bucket,
                                                  const YotContext& context) {
  // The tagging document decodes into its own result type, not into the args type the setter
  // takes.
  return getDocument<GetBucketTagResult>(client, bucket, "tagging", context);
}

platform::Result<void> DeleteBucketTag(nuv::Client& client, const std::string& bucket,
                                       const YotContext& context) {
  return deleteDocument(client, bucket, "tagging", context);
}

platform::Result<void> PutBucketVersioning(nuv::Client& client, const std::string& bucket,
                                           const BucketVersioningArgs* versioning,
                                           const YotContext& context) {
  // A null versioning argument is still sent as a JSON body, as in the mirroring and tagging
  // setters.
  return putJson(client, bucket, "versioning", encodeJsonOrNull(versioning), context);
}

platform::Result<BucketVersioningArgs> GetBucketVersioning(nuv::Client& client,
                                                           const std::string& bucket,
                                                           const YotContext& context) {
  // Read back as the BucketVersioningArgs type that the setter encodes.
  return getDocument<BucketVersioningArgs>(client, bucket, "versioning", context);
}

}  // namespace nuv::yot::api
