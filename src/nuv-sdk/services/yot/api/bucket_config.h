#pragma once

// The configuration sub-resources of a bucket: each a PUT, a GET and mostly a DELETE on
// "/" + bucket with the sub-resource's query key. A PUT body is a JSON document sent as
// "application/json;charset=utf-8"; a GET decodes its answer into the member's record.

#include <string>
#include <vector>

#include "nuv-sdk/nuv/body.h"
#include "nuv-sdk/nuv/nuv_client.h"
#include "nuv-sdk/services/yot/api/bucket_config_records.h"
#include "nuv-sdk/services/yot/api/yot_context.h"
#include "platform/error.h"

namespace nuv::yot::api {

// A canned ACL ("private", "public-read", "public-read-write"; any other text sends no
// header) or a body; both together are refused; neither sends a bare PUT.
platform::Result<void> PutBucketAcl(nuv::Client& client, const std::string& bucket,
                                                  const std::string& cannedAcl, const Body* body,
                                                  const YotContext& context);
// The answer decodes into GetBucketAclResult, which holds the grant list and also the owner under
// "owner", reduced to a single "id".
platform::Result<GetBucketAclResult> GetBucketAcl(nuv::Client& client,
                                                                const std::string& bucket,
                                                                const YotContext& context);

// Logging and lifecycle documents are required.
platform::Result<void> PutBucketLogging(nuv::Client& client,
                                                      const std::string& bucket, const Body* body,
                                                      const YotContext& context);
// The answer holds a status and the target bucket and prefix, and the record binds the last two
// with f.omitEmpty.
platform::Result<GetBucketLoggingResult> GetBucketLogging(nuv::Client& client,
                                                                        const std::string& bucket,
                                                                        const YotContext& context);
platform::Result<void> DeleteBucketLogging(nuv::Client& client,
                                                         const std::string& bucket,
                                                         const YotContext& context);
// No typed record for writing lifecycle rules is declared beside this call, so the body carries
// the rules exactly as the caller composed them.
platform::Result<void> PutBucketLifecycle(nuv::Client& client,
                                                        const std::string& bucket, const Body* body,
                                                        const YotContext& context);
// Each decoded rule holds an id, a status, a list of resources, a condition whose only test is a
// time with dateGreaterThan, and an action with a name and a storage class bound with f.omitEmpty.
platform::Result<GetBucketLifecycleResult> GetBucketLifecycle(
    nuv::Client& client, const std::string& bucket, const YotContext& context);
// Unlike the replication delete, this call takes no rule id, so it cannot single out one rule.
platform::Result<void> DeleteBucketLifecycle(nuv::Client& client,
                                                           const std::string& bucket,
                                                           const YotContext& context);

// The bucket's default storage class, not tested against the known classes.
platform::Result<void> PutBucketStorageclass(nuv::Client& client,
                                                           const std::string& bucket,
                                                           const std::string& storageClass,
                                                           const YotContext& context);
// Returns just the class name as text rather than a record, so the value pairs directly with the
// string that PutBucketStorageclass takes.
platform::Result<std::string> GetBucketStorageclass(nuv::Client& client,
                                                                  const std::string& bucket,
                                                                  const YotContext& context);

// Replication rules; an empty rule id sends no "id". Without a body the PUT has none.
platform::Result<void> PutBucketReplication(nuv::Client& client,
                                                          const std::string& bucket,
                                                          const Body* body,
                                                          const std::string& ruleId,
                                                          const YotContext& context);
// The rule id picks the rule to fetch, and the answer decodes into BucketReplicationType, the same
// struct that PutBucketReplicationArgs names.
platform::Result<GetBucketReplicationResult> GetBucketReplication(
    nuv::Client& client, const std::string& bucket, const std::string& ruleId,
    const YotContext& context);
// Goes path style to the configured endpoint, with no backup resend.
platform::Result<ListBucketReplicationResult> ListBucketReplication(
    nuv::Client& client, const std::string& bucket, const YotContext& context);
// Narrows to one rule through ruleId in the same way as the put and the get.
platform::Result<void> DeleteBucketReplication(nuv::Client& client,
                                                             const std::string& bucket,
                                                             const std::string& ruleId,
                                                             const YotContext& context);
// Decodes a status, historyReplicationPercent as a double and the latest replication time as text,
// and the rule id picks the rule as in the other replication calls.
platform::Result<GetBucketReplicationProgressResult> GetBucketReplicationProgress(
    nuv::Client& client, const std::string& bucket, const std::string& ruleId,
    const YotContext& context);

// Takes only the algorithm name as text, with no body.
platform::Result<void> PutBucketEncryption(nuv::Client& client,
                                                         const std::string& bucket,
                                                         const std::string& algorithm,
                                                         const YotContext& context);
// Returns the algorithm as plain text rather than a record.
platform::Result<std::string> GetBucketEncryption(nuv::Client& client,
                                                                const std::string& bucket,
                                                                const YotContext& context);
// Answers only success or an error, as every delete in this header does.
platform::Result<void> DeleteBucketEncryption(nuv::Client& client,
                                                            const std::string& bucket,
                                                            const YotContext& context);

platform::Result<void> PutBucketStaticWebsite(nuv::Client& client,
                                                            const std::string& bucket,
                                                            const Body* body,
                                                            const YotContext& context);
// GetBucketStaticWebsiteResult aliases PutBucketStaticWebsiteArgs, so the answer has the same
// struct type as the put's record.
platform::Result<GetBucketStaticWebsiteResult> GetBucketStaticWebsite(
    nuv::Client& client, const std::string& bucket, const YotContext& context);
platform::Result<void> DeleteBucketStaticWebsite(nuv::Client& client,
                                                               const std::string& bucket,
                                                               const YotContext& context);

// Takes the whole CORS document as one body, since no per-rule put is declared.
platform::Result<void> PutBucketCors(nuv::Client& client, const std::string& bucket,
                                                   const Body* body, const YotContext& context);
// Decodes into the list of CORS rules under "corsConfiguration", using the same struct as
// PutBucketCorsArgs.
platform::Result<GetBucketCorsResult> GetBucketCors(nuv::Client& client,
                                                                  const std::string& bucket,
                                                                  const YotContext& context);
platform::Result<void> DeleteBucketCors(nuv::Client& client,
                                                      const std::string& bucket,
                                                      const YotContext& context);

// An empty list of resources is refused.
platform::Result<void> PutBucketCopyrightProtection(
    nuv::Client& client, const std::string& bucket, const std::vector<std::string>& resources,
    const YotContext& context);
// Returns the protected resources as a bare list of text, matching the vector that the put takes.
platform::Result<std::vector<std::string>> GetBucketCopyrightProtection(
    nuv::Client& client, const std::string& bucket, const YotContext& context);
platform::Result<void> DeleteBucketCopyrightProtection(nuv::Client& client,
                                                                     const std::string& bucket,
                                                                     const YotContext& context);

// Unlike the body-based puts, this call takes a typed record, which here holds only the trash
// directory.
platform::Result<void> PutBucketTrash(nuv::Client& client, const std::string& bucket,
                                                    const PutBucketTrashReq& trash,
                                                    const YotContext& context);
// The answer type aliases the put's record, so a fetched value can be passed back to
// PutBucketTrash unchanged.
platform::Result<GetBucketTrashResult> GetBucketTrash(nuv::Client& client,
                                                                    const std::string& bucket,
                                                                    const YotContext& context);
platform::Result<void> DeleteBucketTrash(nuv::Client& client,
                                                       const std::string& bucket,
                                                       const YotContext& context);

// Takes the typed notification list, in which each entry carries its events, resources and apps.
platform::Result<void> PutBucketNotification(
    nuv::Client& client, const std::string& bucket, const PutBucketNotificationReq& notification,
    const YotContext& context);
// Returns the same PutBucketNotificationReq type that the put takes.
platform::Result<PutBucketNotificationReq> GetBucketNotification(
    nuv::Client& client, const std::string& bucket, const YotContext& context);
platform::Result<void> DeleteBucketNotification(nuv::Client& client,
                                                              const std::string& bucket,
                                                              const YotContext& context);

// An absent record goes as the JSON document null (mirroring, tags, versioning).
platform::Result<void> PutBucketMirror(nuv::Client& client, const std::string& bucket,
                                                     const PutBucketMirrorArgs* mirror,
                                                     const YotContext& context);
// Returns the mirroring record by value, and passing its address to PutBucketMirror writes it
// back.
platform::Result<PutBucketMirrorArgs> GetBucketMirror(nuv::Client& client,
                                                                    const std::string& bucket,
                                                                    const YotContext& context);
platform::Result<void> DeleteBucketMirror(nuv::Client& client,
                                                        const std::string& bucket,
                                                        const YotContext& context);

// A given record goes out with its list under "tags" as tagKey and tagValue pairs.
platform::Result<void> PutBucketTag(nuv::Client& client, const std::string& bucket,
                                                  const PutBucketTagArgs* tags,
                                                  const YotContext& context);
// The answer list comes under "tag" with tag_key and tag_value, so a GetBucketTagResult has to be
// copied into Tag entries before it can be put back.
platform::Result<GetBucketTagResult> GetBucketTag(nuv::Client& client,
                                                                const std::string& bucket,
                                                                const YotContext& context);
platform::Result<void> DeleteBucketTag(nuv::Client& client, const std::string& bucket,
                                                     const YotContext& context);

platform::Result<void> PutBucketVersioning(nuv::Client& client,
                                                         const std::string& bucket,
                                                         const BucketVersioningArgs* versioning,
                                                         const YotContext& context);
// Returns BucketVersioningArgs by value, the same type the put points at, so a fetched status can
// go straight back through its address.
platform::Result<BucketVersioningArgs> GetBucketVersioning(nuv::Client& client,
                                                                         const std::string& bucket,
                                                                         const YotContext& context);

}  // namespace nuv::yot::api
