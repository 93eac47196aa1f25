#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nuv-sdk/nuv/body.h"
#include "nuv-sdk/nuv/nuv_client.h"
#include "nuv-sdk/services/yot/api/append_object.h"
#include "nuv-sdk/services/yot/api/bucket.h"
#include "nuv-sdk/services/yot/api/bucket_config.h"
#include "nuv-sdk/services/yot/api/copy_object.h"
#include "nuv-sdk/services/yot/api/fetch_object.h"
#include "nuv-sdk/services/yot/api/get_object.h"
#include "nuv-sdk/services/yot/api/multi_copy_args.h"
#include "nuv-sdk/services/yot/api/multipart.h"
#include "nuv-sdk/services/yot/api/object_acl.h"
#include "nuv-sdk/services/yot/api/object_acl_write.h"
#include "nuv-sdk/services/yot/api/object_delete.h"
#include "nuv-sdk/services/yot/api/object_tag.h"
#include "nuv-sdk/services/yot/api/put_object.h"
#include "nuv-sdk/services/yot/api/restore_object.h"
#include "nuv-sdk/services/yot/api/select_object.h"
#include "nuv-sdk/services/yot/api/share_link.h"
#include "nuv-sdk/services/yot/api/symlink.h"
#include "nuv-sdk/services/yot/api/yot_context.h"
#include "nuv-sdk/services/yot/part_plan.h"
#include "platform/error.h"
#include "platform/http/stream.h"

namespace nuv::yot {

inline constexpr int64_t DEFAULT_MAX_PARALLEL = 10;
inline constexpr int64_t DEFAULT_MULTIPART_SIZE = 12582912;

struct YotClientConfiguration {
  std::string Ak;
  std::string Sk;
  std::string Endpoint;  // empty: the default endpoint
  bool RedirectDisabled = false;
  bool PathStyleEnable = false;
};

// The yot object storage client: one method per operation, each forwarding to the operation
// of package api with this client and its routing context. Shared by any number of threads;
// the configuration's Credentials may be replaced only before first use.
class Client : public nuv::Client {
 public:
  Client(std::shared_ptr<nuv::NuvClient> nuv, std::shared_ptr<api::YotContext> context);

  std::shared_ptr<nuv::NuvClient> Nuv;  // the request client this one is built on
  int64_t MaxParallel = DEFAULT_MAX_PARALLEL;
  int64_t MultipartSize = DEFAULT_MULTIPART_SIZE;
  std::shared_ptr<api::YotContext> YotContext;  // Bucket empty; PathStyleEnable configured
  // Where YotShareLinkGet asks for share links.
  std::string ShareLinkEndpoint = api::YOT_SHARE_LINK_HOST;

  // The request-client interface, forwarded to Nuv.
  std::shared_ptr<NuvClientConfiguration> GetNuvClientConfig() const override;
  platform::Result<void> SendRequest(NuvRequest& request, NuvResponse& response) override;
  platform::Result<void> SendRequestFromBytes(NuvRequest& request, NuvResponse& response,
                                              std::string_view content) override;

  // Presigned URLs (virtual-host form unless path style is asked for).
  [[nodiscard]] platform::Result<std::string> GeneratePresignedUrl(
      const std::string& bucket, const std::string& object, int64_t expireInSeconds,
      const std::string& method, const std::map<std::string, std::string>* headers,
      const std::map<std::string, std::string>* params) const;
  [[nodiscard]] platform::Result<std::string> GeneratePresignedUrlPathStyle(
      const std::string& bucket, const std::string& object, int64_t expireInSeconds,
      const std::string& method, const std::map<std::string, std::string>* headers,
      const std::map<std::string, std::string>* params) const;
  [[nodiscard]] platform::Result<std::string> BasicGeneratePresignedUrl(
      const std::string& bucket, const std::string& object, int64_t expireInSeconds) const;

  // Single puts; each returns the stored object's ETag.
  [[nodiscard]] platform::Result<std::string> PutObject(const std::string& bucket,
                                                        const std::string& object, const Body* body,
                                                        const api::PutObjectArgs* args);
  [[nodiscard]] platform::Result<std::string> BasicPutObject(const std::string& bucket,
                                                             const std::string& object,
                                                             const Body* body);
  [[nodiscard]] platform::Result<std::string> PutObjectFromBytes(const std::string& bucket,
                                                                 const std::string& object,
                                                                 std::string bytes,
                                                                 const api::PutObjectArgs* args);
  [[nodiscard]] platform::Result<std::string> PutObjectFromString(const std::string& bucket,
                                                                  const std::string& object,
                                                                  std::string text,
                                                                  const api::PutObjectArgs* args);
  [[nodiscard]] platform::Result<std::string> PutObjectFromFile(const std::string& bucket,
                                                                const std::string& object,
                                                                const std::string& fileName,
                                                                const api::PutObjectArgs* args);
  [[nodiscard]] platform::Result<std::string> PutObjectFromStream(const std::string& bucket,
                                                                  const std::string& object,
                                                                  platform::http::ByteStream& stream,
                                                                  const api::PutObjectArgs* args);
  [[nodiscard]] platform::Result<api::PutObjectAnswer> PutObjectWithCallback(
      const std::string& bucket, const std::string& object, const Body* body,
      const api::PutObjectArgs* args);
  [[nodiscard]] platform::Result<api::PutObjectAnswer> PutObjectFromFileWithCallback(
      const std::string& bucket, const std::string& object, const std::string& fileName,
      const api::PutObjectArgs* args);

  // Reads: `ranges` holds none, one (from that offset) or two (inclusive) offsets.
  [[nodiscard]] platform::Result<api::GetObjectResult> GetObject(
      const std::string& bucket, const std::string& object,
      const std::map<std::string, std::string>* responseHeaders, const std::vector<int64_t>& ranges);
  [[nodiscard]] platform::Result<api::GetObjectResult> BasicGetObject(const std::string& bucket,
                                                                      const std::string& object);
  [[nodiscard]] platform::Result<api::GetObjectMetaResult> GetObjectMeta(const std::string& bucket,
                                                                         const std::string& object);
  [[nodiscard]] platform::Result<api::GetObjectAclResult> GetObjectAcl(const std::string& bucket,
                                                                       const std::string& object);
  // Downloads the whole object into filePath; a failed download leaves no file behind.
  [[nodiscard]] platform::Result<void> BasicGetObjectToFile(const std::string& bucket,
                                                            const std::string& object,
                                                            const std::string& filePath);

  // Bulk transfers: MaxParallel parts at a time, of MultipartSize rounded up to
  // MULTIPART_ALIGN. An upload or copy ends completed or aborted; a failed download leaves no
  // file. UploadSuperFile and DownloadSuperFile send without the whole-request time limit.
  // UploadSuperFile takes files of MIN_MULTIPART_SIZE bytes or more, with a MultipartSize of
  // at least as much.
  [[nodiscard]] platform::Result<void> UploadSuperFile(const std::string& bucket,
                                                       const std::string& object,
                                                       const std::string& fileName,
                                                       const std::string& storageClass);
  [[nodiscard]] platform::Result<void> DownloadSuperFile(const std::string& bucket,
                                                         const std::string& object,
                                                         const std::string& fileName);
  [[nodiscard]] platform::Result<api::CompleteMultipartUploadResult> ParallelUpload(
      const std::string& bucket, const std::string& object, const std::string& fileName,
      const std::string& contentType, const api::InitiateMultipartUploadArgs* args);
  // Copies by part copies of DEFAULT_MULTIPART_SIZE (more when the object would need more
  // than MAX_PART_NUMBER parts); srcClient (this client when null) heads the source.
  [[nodiscard]] platform::Result<api::CompleteMultipartUploadResult> ParallelCopy(
      const std::string& srcBucket, const std::string& srcObject, const std::string& destBucket,
      const std::string& destObject, const api::MultiCopyObjectArgs* args, Client* srcClient);

  // Multipart upload.
  [[nodiscard]] platform::Result<api::InitiateMultipartUploadResult> InitiateMultipartUpload(
      const std::string& bucket, const std::string& object, const std::string& contentType,
      const api::InitiateMultipartUploadArgs* args);
  [[nodiscard]] platform::Result<api::InitiateMultipartUploadResult> BasicInitiateMultipartUpload(
      const std::string& bucket, const std::string& object);
  [[nodiscard]] platform::Result<std::string> UploadPart(const std::string& bucket,
                                                         const std::string& object,
                                                         const std::string& uploadId,
                                                         int partNumber, const Body* content,
                                                         const api::UploadPartArgs* args);
  [[nodiscard]] platform::Result<std::string> BasicUploadPart(const std::string& bucket,
                                                              const std::string& object,
                                                              const std::string& uploadId,
                                                              int partNumber, const Body* content);
  [[nodiscard]] platform::Result<std::string> UploadPartFromBytes(
      const std::string& bucket, const std::string& object, const std::string& uploadId,
      int partNumber, const std::optional<std::string_view>& content,
      const api::UploadPartArgs* args);
  [[nodiscard]] platform::Result<api::CopyObjectResult> UploadPartCopy(
      const std::string& bucket, const std::string& object, const std::string& sourceBucket,
      const std::string& sourceObject, const std::string& uploadId, int partNumber,
      const api::UploadPartCopyArgs* args);
  [[nodiscard]] platform::Result<api::CopyObjectResult> BasicUploadPartCopy(
      const std::string& bucket, const std::string& object, const std::string& sourceBucket,
      const std::string& sourceObject, const std::string& uploadId, int partNumber);
  [[nodiscard]] platform::Result<api::CompleteMultipartUploadResult> CompleteMultipartUpload(
      const std::string& bucket, const std::string& object, const std::string& uploadId,
      const Body* body, const api::CompleteMultipartUploadArgs* args);
  // Completes with the JSON text of args.Parts; the other fields of args go as headers.
  [[nodiscard]] platform::Result<api::CompleteMultipartUploadResult> CompleteMultipartUploadFromStruct(
      const std::string& bucket, const std::string& object, const std::string& uploadId,
      const api::CompleteMultipartUploadArgs& args);
  [[nodiscard]] platform::Result<void> AbortMultipartUpload(const std::string& bucket,
                                                            const std::string& object,
                                                            const std::string& uploadId);
  [[nodiscard]] platform::Result<api::ListPartsResult> ListParts(const std::string& bucket,
                                                                 const std::string& object,
                                                                 const std::string& uploadId,
                                                                 const api::ListPartsArgs* args);
  [[nodiscard]] platform::Result<api::ListPartsResult> BasicListParts(const std::string& bucket,
                                                                      const std::string& object,
                                                                      const std::string& uploadId);
  [[nodiscard]] platform::Result<api::ListMultipartUploadsResult> ListMultipartUploads(
      const std::string& bucket, const api::ListMultipartUploadsArgs* args);
  [[nodiscard]] platform::Result<api::ListMultipartUploadsResult> BasicListMultipartUploads(
      const std::string& bucket);

  // Server-side copy of "/" + sourceBucket + "/" + sourceObject into the object.
  [[nodiscard]] platform::Result<api::CopyObjectResult> CopyObject(
      const std::string& bucket, const std::string& object, const std::string& sourceBucket,
      const std::string& sourceObject, const api::CopyObjectArgs* args);
  [[nodiscard]] platform::Result<api::CopyObjectResult> BasicCopyObject(
      const std::string& bucket, const std::string& object, const std::string& sourceBucket,
      const std::string& sourceObject);
  // Appends to an appendable object; the Simple forms append at `offset`.
  [[nodiscard]] platform::Result<api::AppendObjectResult> AppendObject(
      const std::string& bucket, const std::string& object, const Body* content,
      const api::AppendObjectArgs* args);
  [[nodiscard]] platform::Result<api::AppendObjectResult> SimpleAppendObject(
      const std::string& bucket, const std::string& object, const Body* content, int64_t offset);
  [[nodiscard]] platform::Result<api::AppendObjectResult> SimpleAppendObjectFromString(
      const std::string& bucket, const std::string& object, std::string text, int64_t offset);
  [[nodiscard]] platform::Result<api::AppendObjectResult> SimpleAppendObjectFromFile(
      const std::string& bucket, const std::string& object, const std::string& path,
      int64_t offset);
  // Has the store download sourceUrl into the object.
  [[nodiscard]] platform::Result<api::FetchObjectResult> FetchObject(
      const std::string& bucket, const std::string& object, const std::string& sourceUrl,
      const api::FetchObjectArgs* args);
  [[nodiscard]] platform::Result<api::FetchObjectResult> BasicFetchObject(
      const std::string& bucket, const std::string& object, const std::string& sourceUrl);
  [[nodiscard]] platform::Result<api::FetchObjectResult> SimpleFetchObject(
      const std::string& bucket, const std::string& object, const std::string& sourceUrl,
      const std::string& mode, const std::string& storageClass);

  // Deletion, restore, symbolic links, tags, ACL writes and select.
  [[nodiscard]] platform::Result<void> DeleteObject(const std::string& bucket,
                                                    const std::string& object);
  [[nodiscard]] platform::Result<void> DeleteObjectVersion(const std::string& bucket,
                                                           const std::string& object,
                                                           const std::string& versionId);
  [[nodiscard]] platform::Result<api::DeleteMultipleObjectsResult> DeleteMultipleObjects(
      const std::string& bucket, const Body* body);
  [[nodiscard]] platform::Result<api::DeleteMultipleObjectsResult> DeleteMultipleObjectsFromString(
      const std::string& bucket, std::string json);
  [[nodiscard]] platform::Result<api::DeleteMultipleObjectsResult> DeleteMultipleObjectsFromStruct(
      const std::string& bucket, const api::DeleteMultipleObjectsArgs& objects);
  [[nodiscard]] platform::Result<api::DeleteMultipleObjectsResult> DeleteMultipleObjectsFromKeyList(
      const std::string& bucket, const std::vector<std::string>& keys);
  // tier "Standard" or "Expedited", days above 0.
  [[nodiscard]] platform::Result<void> RestoreObject(const std::string& bucket,
                                                     const std::string& object, int64_t days,
                                                     const std::string& tier);
  [[nodiscard]] platform::Result<void> PutSymlink(const std::string& bucket,
                                                  const std::string& target,
                                                  const std::string& link,
                                                  const api::PutSymlinkArgs* args);
  [[nodiscard]] platform::Result<std::string> GetSymlink(const std::string& bucket,
                                                         const std::string& link);
  [[nodiscard]] platform::Result<void> PutObjectTag(const std::string& bucket,
                                                    const std::string& object,
                                                    const api::PutObjectTagArgs* tags);
  // Tag key to JSON value.
  [[nodiscard]] platform::Result<nlohmann::json> GetObjectTag(const std::string& bucket,
                                                              const std::string& object);
  [[nodiscard]] platform::Result<void> DeleteObjectTag(const std::string& bucket,
                                                       const std::string& object);
  [[nodiscard]] platform::Result<void> PutObjectAcl(const std::string& bucket,
                                                    const std::string& object, const Body* body);
  [[nodiscard]] platform::Result<void> PutObjectAclFromCanned(const std::string& bucket,
                                                              const std::string& object,
                                                              const std::string& cannedAcl);
  [[nodiscard]] platform::Result<void> PutObjectAclGrantRead(const std::string& bucket,
                                                             const std::string& object,
                                                             const std::vector<std::string>& ids);
  [[nodiscard]] platform::Result<void> PutObjectAclGrantFullControl(
      const std::string& bucket, const std::string& object, const std::vector<std::string>& ids);
  [[nodiscard]] platform::Result<void> PutObjectAclFromFile(const std::string& bucket,
                                                            const std::string& object,
                                                            const std::string& path);
  [[nodiscard]] platform::Result<void> PutObjectAclFromString(const std::string& bucket,
                                                              const std::string& object,
                                                              std::string json);
  [[nodiscard]] platform::Result<void> PutObjectAclFromStruct(const std::string& bucket,
                                                              const std::string& object,
                                                              const api::PutObjectAclArgs& acl);
  [[nodiscard]] platform::Result<void> DeleteObjectAcl(const std::string& bucket,
                                                       const std::string& object);
  [[nodiscard]] platform::Result<api::SelectObjectResult> SelectObject(
      const std::string& bucket, const std::string& object, const api::SelectObjectArgs& args);

  // Buckets, listings and share links.
  [[nodiscard]] platform::Result<api::ListBucketsResult> ListBuckets();
  [[nodiscard]] platform::Result<api::ListObjectsResult> ListObjects(
      const std::string& bucket, const api::ListObjectsArgs* args);
  [[nodiscard]] platform::Result<api::ListObjectsResult> ListObjectVersions(
      const std::string& bucket, const api::ListObjectsArgs* args);
  [[nodiscard]] platform::Result<api::ListObjectsResult> SimpleListObjects(
      const std::string& bucket, const std::string& prefix, int64_t maxKeys,
      const std::string& marker, const std::string& delimiter);
  [[nodiscard]] platform::Result<void> HeadBucket(const std::string& bucket);
  // True also for a bucket that exists but refuses this client (403); false for 404.
  [[nodiscard]] platform::Result<bool> DoesBucketExist(const std::string& bucket);
  // Whether the bucket is a namespace bucket; false on any failure except a 403 that says so.
  bool IsNsBucket(const std::string& bucket);
  // Each returns the answer's "Location".
  [[nodiscard]] platform::Result<std::string> PutBucket(const std::string& bucket);
  [[nodiscard]] platform::Result<std::string> PutBucketWithArgs(const std::string& bucket,
                                                                const api::PutBucketArgs& args);
  [[nodiscard]] platform::Result<void> DeleteBucket(const std::string& bucket);
  [[nodiscard]] platform::Result<std::string> GetBucketLocation(const std::string& bucket);
  // A share link of the bucket prefix from ShareLinkEndpoint, as the service's JSON text.
  [[nodiscard]] platform::Result<std::string> YotShareLinkGet(const std::string& bucket,
                                                              const std::string& prefix,
                                                              const std::string& shareCode,
                                                              int64_t durationSeconds);

  // Bucket configuration sub-resources. The FromFile, FromString and FromStruct forms make the
  // JSON body themselves; one that cannot make it returns that error and sends nothing.
  [[nodiscard]] platform::Result<void> PutBucketAcl(const std::string& bucket, const Body* body);
  [[nodiscard]] platform::Result<void> PutBucketAclFromCanned(const std::string& bucket,
                                                              const std::string& cannedAcl);
  [[nodiscard]] platform::Result<void> PutBucketAclFromFile(const std::string& bucket,
                                                            const std::string& path);
  [[nodiscard]] platform::Result<void> PutBucketAclFromString(const std::string& bucket,
                                                              std::string json);
  [[nodiscard]] platform::Result<void> PutBucketAclFromStruct(const std::string& bucket,
                                                              const api::PutBucketAclArgs& acl);
  [[nodiscard]] platform::Result<api::GetBucketAclResult> GetBucketAcl(const std::string& bucket);
  [[nodiscard]] platform::Result<void> PutBucketLogging(const std::string& bucket,
                                                        const Body* body);
  [[nodiscard]] platform::Result<void> PutBucketLoggingFromString(const std::string& bucket,
                                                                  std::string json);
  [[nodiscard]] platform::Result<void> PutBucketLoggingFromStruct(
      const std::string& bucket, const api::PutBucketLoggingArgs& logging);
  [[nodiscard]] platform::Result<api::GetBucketLoggingResult> GetBucketLogging(
      const std::string& bucket);
  [[nodiscard]] platform::Result<void> DeleteBucketLogging(const std::string& bucket);
  [[nodiscard]] platform::Result<void> PutBucketLifecycle(const std::string& bucket,
                                                          const Body* body);
  [[nodiscard]] platform::Result<void> PutBucketLifecycleFromString(const std::string& bucket,
                                                                    std::string json);
  [[nodiscard]] platform::Result<api::GetBucketLifecycleResult> GetBucketLifecycle(
      const std::string& bucket);
  [[nodiscard]] platform::Result<void> DeleteBucketLifecycle(const std::string& bucket);
  [[nodiscard]] platform::Result<void> PutBucketStorageclass(const std::string& bucket,
                                                             const std::string& storageClass);
  [[nodiscard]] platform::Result<std::string> GetBucketStorageclass(const std::string& bucket);
  [[nodiscard]] platform::Result<void> PutBucketReplication(const std::string& bucket,
                                                            const Body* body,
                                                            const std::string& ruleId);
  [[nodiscard]] platform::Result<void> PutBucketReplicationFromFile(const std::string& bucket,
                                                                    const std::string& path,
                                                                    const std::string& ruleId);
  [[nodiscard]] platform::Result<void> PutBucketReplicationFromString(const std::string& bucket,
                                                                      std::string json,
                                                                      const std::string& ruleId);
  [[nodiscard]] platform::Result<void> PutBucketReplicationFromStruct(
      const std::string& bucket, const api::PutBucketReplicationArgs& rule,
      const std::string& ruleId);
  [[nodiscard]] platform::Result<api::GetBucketReplicationResult> GetBucketReplication(
      const std::string& bucket, const std::string& ruleId);
  [[nodiscard]] platform::Result<api::ListBucketReplicationResult> ListBucketReplication(
      const std::string& bucket);
  [[nodiscard]] platform::Result<void> DeleteBucketReplication(const std::string& bucket,
                                                               const std::string& ruleId);
  [[nodiscard]] platform::Result<api::GetBucketReplicationProgressResult>
  GetBucketReplicationProgress(const std::string& bucket, const std::string& ruleId);
  [[nodiscard]] platform::Result<void> PutBucketEncryption(const std::string& bucket,
                                                           const std::string& algorithm);
  [[nodiscard]] platform::Result<std::string> GetBucketEncryption(const std::string& bucket);
  [[nodiscard]] platform::Result<void> DeleteBucketEncryption(const std::string& bucket);
  [[nodiscard]] platform::Result<void> PutBucketStaticWebsite(const std::string& bucket,
                                                              const Body* body);
  [[nodiscard]] platform::Result<void> PutBucketStaticWebsiteFromString(const std::string& bucket,
                                                                        std::string json);
  [[nodiscard]] platform::Result<void> PutBucketStaticWebsiteFromStruct(
      const std::string& bucket, const api::PutBucketStaticWebsiteArgs& site);
  [[nodiscard]] platform::Result<void> SimplePutBucketStaticWebsite(const std::string& bucket,
                                                                    const std::string& index,
                                                                    const std::string& notFound);
  [[nodiscard]] platform::Result<api::GetBucketStaticWebsiteResult> GetBucketStaticWebsite(
      const std::string& bucket);
  [[nodiscard]] platform::Result<void> DeleteBucketStaticWebsite(const std::string& bucket);
  [[nodiscard]] platform::Result<void> PutBucketCors(const std::string& bucket, const Body* body);
  [[nodiscard]] platform::Result<void> PutBucketCorsFromFile(const std::string& bucket,
                                                             const std::string& path);
  [[nodiscard]] platform::Result<void> PutBucketCorsFromString(const std::string& bucket,
                                                               std::string json);
  [[nodiscard]] platform::Result<void> PutBucketCorsFromStruct(const std::string& bucket,
                                                               const api::PutBucketCorsArgs& cors);
  [[nodiscard]] platform::Result<api::GetBucketCorsResult> GetBucketCors(const std::string& bucket);
  [[nodiscard]] platform::Result<void> DeleteBucketCors(const std::string& bucket);
  [[nodiscard]] platform::Result<void> PutBucketCopyrightProtection(
      const std::string& bucket, const std::vector<std::string>& resources);
  [[nodiscard]] platform::Result<std::vector<std::string>> GetBucketCopyrightProtection(
      const std::string& bucket);
  [[nodiscard]] platform::Result<void> DeleteBucketCopyrightProtection(const std::string& bucket);
  [[nodiscard]] platform::Result<void> PutBucketTrash(const std::string& bucket,
                                                      const api::PutBucketTrashReq& trash);
  [[nodiscard]] platform::Result<api::GetBucketTrashResult> GetBucketTrash(
      const std::string& bucket);
  [[nodiscard]] platform::Result<void> DeleteBucketTrash(const std::string& bucket);
  [[nodiscard]] platform::Result<void> PutBucketNotification(
      const std::string& bucket, const api::PutBucketNotificationReq& notification);
  [[nodiscard]] platform::Result<api::PutBucketNotificationReq> GetBucketNotification(
      const std::string& bucket);
  [[nodiscard]] platform::Result<void> DeleteBucketNotification(const std::string& bucket);
  [[nodiscard]] platform::Result<void> PutBucketMirror(const std::string& bucket,
                                                       const api::PutBucketMirrorArgs* mirror);
  [[nodiscard]] platform::Result<api::PutBucketMirrorArgs> GetBucketMirror(
      const std::string& bucket);
  [[nodiscard]] platform::Result<void> DeleteBucketMirror(const std::string& bucket);
  [[nodiscard]] platform::Result<void> PutBucketTag(const std::string& bucket,
                                                    const api::PutBucketTagArgs* tags);
  [[nodiscard]] platform::Result<api::GetBucketTagResult> GetBucketTag(const std::string& bucket);
  [[nodiscard]] platform::Result<void> DeleteBucketTag(const std::string& bucket);
  [[nodiscard]] platform::Result<void> PutBucketVersioning(
      const std::string& bucket, const api::BucketVersioningArgs* versioning);
  [[nodiscard]] platform::Result<api::BucketVersioningArgs> GetBucketVersioning(
      const std::string& bucket);

 private:
  // A client like this one whose requests have no whole-request time limit.
  std::shared_ptr<Client> withoutTimeLimit() const;
  platform::Result<api::PutObjectAnswer> putFromFile(const std::string& bucket,
                                                     const std::string& object,
                                                     const std::string& fileName,
                                                     const api::PutObjectArgs* args);
};

// Builds a client; Ak and Sk both empty give a client whose requests go unsigned, exactly one
// of them empty is an error. Sends nothing.
[[nodiscard]] platform::Result<std::shared_ptr<Client>> NewClientWithConfig(
    const YotClientConfiguration& config);
[[nodiscard]] platform::Result<std::shared_ptr<Client>> NewClient(const std::string& ak,
                                                                  const std::string& sk,
                                                                  const std::string& endpoint);

}  // namespace nuv::yot
