/*
 * These Client methods read, set and delete per-bucket settings by forwarding each call to a free
 * function in namespace api, passing the client itself and the dereferenced YotContext. Every
 * method ends up dereferencing YotContext, so it must be set before any of them runs. Settings
 * sent as JSON come in layers. A Struct variant encodes its argument with api::encodeJson and
 * calls the String variant. The String variant wraps the text in a Body with NewBodyFromString and
 * passes it through sendWithOwnBody to the Body-taking variant, and File variants do the same with
 * NewBodyFromFile. The remaining settings pass typed values or plain strings directly to api.
 */
#include "nuv-sdk/services/yot/body_forms.h"
#include "nuv-sdk/services/yot/client.h"

namespace nuv::yot {

// Passes an empty canned ACL so the request carries only the body. All File, String and Struct ACL
// setters reach api::PutBucketAcl through this method.
platform::Result<void> Client::PutBucketAcl(const std::string& bucket, const Body* body) {
  return api::PutBucketAcl(*this, bucket, "", body, *YotContext);
}

platform::Result<void> Client::PutBucketAclFromCanned(const std::string& bucket,
                                                      const std::string& cannedAcl) {
  // The mirror image of the Body variant: the canned name is set and the body is nullptr, so only
  // the canned value describes the ACL.
  return api::PutBucketAcl(*this, bucket, cannedAcl, nullptr, *YotContext);
}

platform::Result<void> Client::PutBucketAclFromFile(const std::string& bucket,
                                                    const std::string& path) {
  // sendWithOwnBody receives the Body built from the file path together with a lambda that
  // performs the request. The lambda captures bucket by reference, so that reference is only valid
  // while this call is still running.
  return sendWithOwnBody(NewBodyFromFile(path),
                         [&](const Body* body) { return PutBucketAcl(bucket, body); });
}

platform::Result<void> Client::PutBucketAclFromString(const std::string& bucket,
                                                      std::string json) {
  // json is taken by value and moved into the Body, so a caller passing a temporary avoids one
  // copy of the text. The Struct variant relies on this when it hands over the result of
  // encodeJson.
  return sendWithOwnBody(NewBodyFromString(std::move(json)),
                         [&](const Body* body) { return PutBucketAcl(bucket, body); });
}

platform::Result<void> Client::PutBucketAclFromStruct(const std::string& bucket,
                                                      const api::PutBucketAclArgs& acl) {
  // Full chain, traced: PutBucketAclFromStruct(b, acl) calls PutBucketAclFromString(b,
  // encodeJson(acl)), then sendWithOwnBody, then the lambda, then PutBucketAcl(b, body), and
  // finally api::PutBucketAcl(*this, b, "", body, *YotContext).
  return PutBucketAclFromString(bucket, api::encodeJson(acl));
}

platform::Result<api::GetBucketAclResult> Client::GetBucketAcl(const std::string& bucket) {
  return api::GetBucketAcl(*this, bucket, *YotContext);
}

platform::Result<void> Client::PutBucketLogging(const std::string& bucket, const Body* body) {
  return api::PutBucketLogging(*this, bucket, body, *YotContext);
}

platform::Result<void> Client::PutBucketLoggingFromString(const std::string& bucket,
                                                          std::string json) {
  // Same Body wrapping as the ACL string path, ending in PutBucketLogging(bucket, body).
  return sendWithOwnBody(NewBodyFromString(std::move(json)),
                         [&](const Body* body) { return PutBucketLogging(bucket, body); });
}

platform::Result<void> Client::PutBucketLoggingFromStruct(const std::string& bucket,
                                                          const api::PutBucketLoggingArgs& logging) {
  // The logging arguments are serialized to JSON first, so what is sent is exactly what encodeJson
  // produces for PutBucketLoggingArgs.
  return PutBucketLoggingFromString(bucket, api::encodeJson(logging));
}

platform::Result<api::GetBucketLoggingResult> Client::GetBucketLogging(const std::string& bucket) {
  return api::GetBucketLogging(*this, bucket, *YotContext);
}

platform::Result<void> Client::DeleteBucketLogging(const std::string& bucket) {
  // Removes the logging setting with no body; only the bucket name and context are forwarded.
  return api::DeleteBucketLogging(*this, bucket, *YotContext);
}

platform::Result<void> Client::PutBucketLifecycle(const std::string& bucket, const Body* body) {
  return api::PutBucketLifecycle(*this, bucket, body, *YotContext);
}

platform::Result<void> Client::PutBucketLifecycleFromString(const std::string& bucket,
                                                            std::string json) {
  // Lifecycle rules enter either as a ready Body or as JSON text wrapped here; no struct encoding
  // is done for them in this file.
  return sendWithOwnBody(NewBodyFromString(std::move(json)),
                         [&](const Body* body) { return PutBucketLifecycle(bucket, body); });
}

platform::Result<api::GetBucketLifecycleResult> Client::GetBucketLifecycle(
    const std::string& bucket) {
  return api::GetBucketLifecycle(*this, bucket, *YotContext);
}

platform::Result<void> Client::DeleteBucketLifecycle(const std::string& bucket) {
  return api::DeleteBucketLifecycle(*this, bucket, *YotContext);
}

platform::Result<void> Client::PutBucketStorageclass(const std::string& bucket,
                                                     const std::string& storageClass) {
  // The storage class travels as a plain string with no Body. The getter below returns the same
  // kind of string, so a value read can be passed straight back.
  return api::PutBucketStorageclass(*this, bucket, storageClass, *YotContext);
}

platform::Result<std::string> Client::GetBucketStorageclass(const std::string& bucket) {
  return api::GetBucketStorageclass(*this, bucket, *YotContext);
}

platform::Result<void> Client::PutBucketReplication(const std::string& bucket, const Body* body,
                                                    const std::string& ruleId) {
  // ruleId is forwarded alongside the body. Every replication setter here passes the same ruleId
  // unchanged, and the getter, progress and delete calls take a ruleId of the same kind.
  return api::PutBucketReplication(*this, bucket, body, ruleId, *YotContext);
}

platform::Result<void> Client::PutBucketReplicationFromFile(const std::string& bucket,
                                                            const std::string& path,
                                                            const std::string& ruleId) {
  // The lambda captures both bucket and ruleId by reference, so both must outlive the
  // sendWithOwnBody call, which they do as parameters of this method.
  return sendWithOwnBody(NewBodyFromFile(path), [&](const Body* body) {
    return PutBucketReplication(bucket, body, ruleId);
  });
}

platform::Result<void> Client::PutBucketReplicationFromString(const std::string& bucket,
                                                              std::string json,
                                                              const std::string& ruleId) {
  return sendWithOwnBody(NewBodyFromString(std::move(json)), [&](const Body* body) {
    return PutBucketReplication(bucket, body, ruleId);
  });
}

platform::Result<void> Client::PutBucketReplicationFromStruct(
    const std::string& bucket, const api::PutBucketReplicationArgs& rule,
    const std::string& ruleId) {
  // Encodes the replication rule to JSON and reuses the String path, keeping ruleId separate from
  // the encoded body.
  return PutBucketReplicationFromString(bucket, api::encodeJson(rule), ruleId);
}

platform::Result<api::GetBucketReplicationResult> Client::GetBucketReplication(
    const std::string& bucket, const std::string& ruleId) {
  return api::GetBucketReplication(*this, bucket, ruleId, *YotContext);
}

platform::Result<api::ListBucketReplicationResult> Client::ListBucketReplication(
    const std::string& bucket) {
  // Unlike the get, progress and delete calls, listing takes no ruleId; it returns an
  // ListBucketReplicationResult for the whole bucket.
  return api::ListBucketReplication(*this, bucket, *YotContext);
}

platform::Result<void> Client::DeleteBucketReplication(const std::string& bucket,
                                                       const std::string& ruleId) {
  return api::DeleteBucketReplication(*this, bucket, ruleId, *YotContext);
}

platform::Result<api::GetBucketReplicationProgressResult> Client::GetBucketReplicationProgress(
    const std::string& bucket, const std::string& ruleId) {
  return api::GetBucketReplicationProgress(*this, bucket, ruleId, *YotContext);
}

platform::Result<void> Client::PutBucketEncryption(const std::string& bucket,
                                                   const std::string& algorithm) {
  // The encryption algorithm is a bare string. GetBucketEncryption returns a string as well, and
  // DeleteBucketEncryption takes only the bucket.
  return api::PutBucketEncryption(*this, bucket, algorithm, *YotContext);
}

platform::Result<std::string> Client::GetBucketEncryption(const std::string& bucket) {
  return api::GetBucketEncryption(*this, bucket, *YotContext);
}

platform::Result<void> Client::DeleteBucketEncryption(const std::string& bucket) {
  return api::DeleteBucketEncryption(*this, bucket, *YotContext);
}

platform::Result<void> Client::PutBucketStaticWebsite(const std::string& bucket,
                                                      const Body* body) {
  return api::PutBucketStaticWebsite(*this, bucket, body, *YotContext);
}

platform::Result<void> Client::PutBucketStaticWebsiteFromString(const std::string& bucket,
                                                                std::string json) {
  return sendWithOwnBody(NewBodyFromString(std::move(json)),
                         [&](const Body* body) { return PutBucketStaticWebsite(bucket, body); });
}

platform::Result<void> Client::PutBucketStaticWebsiteFromStruct(
    const std::string& bucket, const api::PutBucketStaticWebsiteArgs& site) {
  // Serializes the website settings and continues through the String and Body layers, exactly like
  // the ACL struct path.
  return PutBucketStaticWebsiteFromString(bucket, api::encodeJson(site));
}

platform::Result<void> Client::SimplePutBucketStaticWebsite(const std::string& bucket,
                                                            const std::string& index,
                                                            const std::string& notFound) {
  // Builds PutBucketStaticWebsiteArgs by aggregate initialization, so index and notFound fill the
  // struct's first two fields in declaration order. This adds a fourth layer: Simple, then Struct,
  // then String, then Body.
  return PutBucketStaticWebsiteFromStruct(bucket, api::PutBucketStaticWebsiteArgs{index, notFound});
}

platform::Result<api::GetBucketStaticWebsiteResult> Client::GetBucketStaticWebsite(
    const std::string& bucket) {
  return api::GetBucketStaticWebsite(*this, bucket, *YotContext);
}

platform::Result<void> Client::DeleteBucketStaticWebsite(const std::string& bucket) {
  return api::DeleteBucketStaticWebsite(*this, bucket, *YotContext);
}

platform::Result<void> Client::PutBucketCors(const std::string& bucket, const Body* body) {
  return api::PutBucketCors(*this, bucket, body, *YotContext);
}

platform::Result<void> Client::PutBucketCorsFromFile(const std::string& bucket,
                                                     const std::string& path) {
  // CORS file path: the file contents become the Body, and the request goes through
  // PutBucketCors(bucket, body).
  return sendWithOwnBody(NewBodyFromFile(path),
                         [&](const Body* body) { return PutBucketCors(bucket, body); });
}

platform::Result<void> Client::PutBucketCorsFromString(const std::string& bucket,
                                                       std::string json) {
  return sendWithOwnBody(NewBodyFromString(std::move(json)),
                         [&](const Body* body) { return PutBucketCors(bucket, body); });
}

platform::Result<void> Client::PutBucketCorsFromStruct(const std::string& bucket,
                                                       const api::PutBucketCorsArgs& cors) {
  // The CORS args become JSON and then a Body through the string variant.
  return PutBucketCorsFromString(bucket, api::encodeJson(cors));
}

platform::Result<api::GetBucketCorsResult> Client::GetBucketCors(const std::string& bucket) {
  return api::GetBucketCors(*this, bucket, *YotContext);
}

platform::Result<void> Client::DeleteBucketCors(const std::string& bucket) {
  return api::DeleteBucketCors(*this, bucket, *YotContext);
}

platform::Result<void> Client::PutBucketCopyrightProtection(
    const std::string& bucket, const std::vector<std::string>& resources) {
  // The resource list is passed as a vector of strings with no JSON step in this file. The getter
  // returns the same vector type.
  return api::PutBucketCopyrightProtection(*this, bucket, resources, *YotContext);
}

platform::Result<std::vector<std::string>> Client::GetBucketCopyrightProtection(
    const std::string& bucket) {
  return api::GetBucketCopyrightProtection(*this, bucket, *YotContext);
}

platform::Result<void> Client::DeleteBucketCopyrightProtection(const std::string& bucket) {
  return api::DeleteBucketCopyrightProtection(*this, bucket, *YotContext);
}

platform::Result<void> Client::PutBucketTrash(const std::string& bucket,
                                              const api::PutBucketTrashReq& trash) {
  // Trash settings go to api as a typed PutBucketTrashReq rather than a Body.
  return api::PutBucketTrash(*this, bucket, trash, *YotContext);
}

platform::Result<api::GetBucketTrashResult> Client::GetBucketTrash(const std::string& bucket) {
  return api::GetBucketTrash(*this, bucket, *YotContext);
}

platform::Result<void> Client::DeleteBucketTrash(const std::string& bucket) {
  return api::DeleteBucketTrash(*this, bucket, *YotContext);
}

platform::Result<void> Client::PutBucketNotification(
    const std::string& bucket, const api::PutBucketNotificationReq& notification) {
  // The notification request struct is forwarded directly to api.
  return api::PutBucketNotification(*this, bucket, notification, *YotContext);
}

platform::Result<api::PutBucketNotificationReq> Client::GetBucketNotification(
    const std::string& bucket) {
  // Returns the same PutBucketNotificationReq type that PutBucketNotification accepts, so a
  // fetched configuration can be edited and sent back as is.
  return api::GetBucketNotification(*this, bucket, *YotContext);
}

platform::Result<void> Client::DeleteBucketNotification(const std::string& bucket) {
  return api::DeleteBucketNotification(*this, bucket, *YotContext);
}

platform::Result<void> Client::PutBucketMirror(const std::string& bucket,
                                               const api::PutBucketMirrorArgs* mirror) {
  // Mirror settings are passed by pointer. GetBucketMirror returns PutBucketMirrorArgs by value,
  // so sending back what was read means passing its address here.
  return api::PutBucketMirror(*this, bucket, mirror, *YotContext);
}

platform::Result<api::PutBucketMirrorArgs> Client::GetBucketMirror(const std::string& bucket) {
  return api::GetBucketMirror(*this, bucket, *YotContext);
}

platform::Result<void> Client::DeleteBucketMirror(const std::string& bucket) {
  return api::DeleteBucketMirror(*this, bucket, *YotContext);
}

platform::Result<void> Client::PutBucketTag(const std::string& bucket,
                                            const api::PutBucketTagArgs* tags) {
  // Tags are passed by pointer to PutBucketTagArgs, while reading them yields a separate
  // GetBucketTagResult type.
  return api::PutBucketTag(*this, bucket, tags, *YotContext);
}

platform::Result<api::GetBucketTagResult> Client::GetBucketTag(const std::string& bucket) {
  return api::GetBucketTag(*this, bucket, *YotContext);
}

platform::Result<void> Client::DeleteBucketTag(const std::string& bucket) {
  return api::DeleteBucketTag(*this, bucket, *YotContext);
}

platform::Result<void> Client::PutBucketVersioning(const std::string& bucket,
                                                   const api::BucketVersioningArgs* versioning) {
  // Versioning uses BucketVersioningArgs both ways: passed by pointer when setting and returned by
  // value from GetBucketVersioning.
  return api::PutBucketVersioning(*this, bucket, versioning, *YotContext);
}

platform::Result<api::BucketVersioningArgs> Client::GetBucketVersioning(const std::string& bucket) {
  return api::GetBucketVersioning(*this, bucket, *YotContext);
}

}  // namespace nuv::yot
