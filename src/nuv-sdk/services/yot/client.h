/*
 * Declares the yot client, its configuration and the factory functions that build it. A Client
 * wraps a NuvClient (Nuv) and a routing context shared through a pointer, and its three
 * request-client methods forward to Nuv. Variants of one operation differ in how the input is
 * given: a Body pointer, bytes, a string, a file path, a record or a stream. The bulk transfers
 * combine the multipart methods declared here: they head or open the source, initiate, send parts,
 * and complete or abort. UploadSuperFile and DownloadSuperFile run on a copy made by
 * withoutTimeLimit.
 */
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

// The starting MaxParallel; DownloadSuperFile hands MaxParallel to runParts as its limit on parts
// in flight.
inline constexpr int64_t DEFAULT_MAX_PARALLEL = 10;
// 12582912 is 12 × 1048576 bytes, the starting MultipartSize.
inline constexpr int64_t DEFAULT_MULTIPART_SIZE = 12582912;

// Read only by NewClientWithConfig, which does not keep the struct. The keys become credentials,
// and Endpoint and RedirectDisabled go into the request client's configuration. RedirectDisabled
// also sets http::InitClient, and PathStyleEnable goes into the routing context.
struct YotClientConfiguration {
  // When both keys are empty no credentials are made; when either is set, NewClientWithConfig
  // builds credentials from the pair and returns that failure as its own.
  std::string Ak;
  std::string Sk;
  std::string Endpoint;  // empty: the default endpoint
  // Passed twice: to NuvClientConfiguration::RedirectDisabled, and to http::InitClient on every
  // NewClientWithConfig call.
  bool RedirectDisabled = false;
  // Copied into YotContext::PathStyleEnable; the presign methods fix their style themselves and do
  // not read it.
  bool PathStyleEnable = false;
};

// The yot object storage client: one method per operation, each forwarding to the operation
// of package api with this client and its routing context. Shared by any number of threads;
// the configuration's Credentials may be replaced only before first use.
class Client : public nuv::Client {
 public:
  // Stores both pointers as given and leaves the tuning fields at their in-class defaults, so
  // withoutTimeLimit sets MaxParallel and MultipartSize after constructing its copy.
  Client(std::shared_ptr<nuv::NuvClient> nuv, std::shared_ptr<api::YotContext> context);

  // Every forwarded call dereferences it, and withoutTimeLimit builds the copy's request client
  // from it with WithConfig, so it must not be null.
  std::shared_ptr<nuv::NuvClient> Nuv;  // the request client this one is built on
  // DownloadSuperFile reads it at each call, so a change between calls applies to the next
  // download.
  int64_t MaxParallel = DEFAULT_MAX_PARALLEL;
  // Validated only where it is used. DownloadSuperFile and ParallelUpload refuse zero or negative
  // values, and UploadSuperFile refuses values under MIN_MULTIPART_SIZE. ParallelCopy plans from
  // the object's length alone and does not read it.
  int64_t MultipartSize = DEFAULT_MULTIPART_SIZE;
  // withoutTimeLimit hands the same pointer to its copy, so both clients route through one context
  // and a change to it reaches both.
  std::shared_ptr<api::YotContext> YotContext;  // Bucket empty; PathStyleEnable configured
  // Where YotShareLinkGet asks for share links.
  std::string ShareLinkEndpoint = api::YOT_SHARE_LINK_HOST;

  // The request-client interface, forwarded to Nuv.
  std::shared_ptr<NuvClientConfiguration> GetNuvClientConfig() const override;
  // Nothing is added on the way: the request, the answer slot and, for the bytes form, the content
  // go to Nuv as given, and its result is returned as is.
  platform::Result<void> SendRequest(NuvRequest& request, NuvResponse& response) override;
  platform::Result<void> SendRequestFromBytes(NuvRequest& request, NuvResponse& response,
                                              std::string_view content) override;

  // Presigned URLs (virtual-host form unless path style is asked for).
  platform::Result<std::string> GeneratePresignedUrl(
      const std::string& bucket, const std::string& object, int64_t expireInSeconds,
      const std::string& method, const std::map<std::string, std::string>* headers,
      const std::map<std::string, std::string>* params) const;
  // Same as GeneratePresignedUrl but asks for path style. Neither method reads YotContext, so the
  // client's PathStyleEnable has no effect on presigned URLs.
  platform::Result<std::string> GeneratePresignedUrlPathStyle(
      const std::string& bucket, const std::string& object, int64_t expireInSeconds,
      const std::string& method, const std::map<std::string, std::string>* headers,
      const std::map<std::string, std::string>* params) const;
  // Calls GeneratePresignedUrl with an empty method and null headers and params; what an empty
  // method signs as is left to GeneratePresignedUrlInternal.
  platform::Result<std::string> BasicGeneratePresignedUrl(
      const std::string& bucket, const std::string& object, int64_t expireInSeconds) const;

  // Single puts; each returns the stored object's ETag.
  platform::Result<std::string> PutObject(const std::string& bucket,
                                                        const std::string& object, const Body* body,
                                                        const api::PutObjectArgs* args);
  platform::Result<std::string> BasicPutObject(const std::string& bucket,
                                                             const std::string& object,
                                                             const Body* body);
  platform::Result<std::string> PutObjectFromBytes(const std::string& bucket,
                                                                 const std::string& object,
                                                                 std::string bytes,
                                                                 const api::PutObjectArgs* args);
  platform::Result<std::string> PutObjectFromString(const std::string& bucket,
                                                                  const std::string& object,
                                                                  std::string text,
                                                                  const api::PutObjectArgs* args);
  platform::Result<std::string> PutObjectFromFile(const std::string& bucket,
                                                                const std::string& object,
                                                                const std::string& fileName,
                                                                const api::PutObjectArgs* args);
  platform::Result<std::string> PutObjectFromStream(const std::string& bucket,
                                                                  const std::string& object,
                                                                  platform::http::ByteStream& stream,
                                                                  const api::PutObjectArgs* args);
  platform::Result<api::PutObjectAnswer> PutObjectWithCallback(
      const std::string& bucket, const std::string& object, const Body* body,
      const api::PutObjectArgs* args);
  platform::Result<api::PutObjectAnswer> PutObjectFromFileWithCallback(
      const std::string& bucket, const std::string& object, const std::string& fileName,
      const api::PutObjectArgs* args);

  // Reads: `ranges` holds none, one (from that offset) or two (inclusive) offsets.
  platform::Result<api::GetObjectResult> GetObject(
      const std::string& bucket, const std::string& object,
      const std::map<std::string, std::string>* responseHeaders, const std::vector<int64_t>& ranges);
  platform::Result<api::GetObjectResult> BasicGetObject(const std::string& bucket,
                                                                      const std::string& object);
  // ParallelCopy and DownloadSuperFile start from this head. Its ContentLength sizes their part
  // plans, and a negative one makes DownloadSuperFile fail. Its ETag guards each part copy, and
  // its CacheControl, ContentDisposition, Expires, StorageClass and ContentType seed the copy's
  // upload.
  platform::Result<api::GetObjectMetaResult> GetObjectMeta(const std::string& bucket,
                                                                         const std::string& object);
  platform::Result<api::GetObjectAclResult> GetObjectAcl(const std::string& bucket,
                                                                       const std::string& object);
  // Downloads the whole object into filePath; a failed download leaves no file behind.
  platform::Result<void> BasicGetObjectToFile(const std::string& bucket,
                                                            const std::string& object,
                                                            const std::string& filePath);

  // Bulk transfers: MaxParallel parts at a time, of MultipartSize rounded up to
  // MULTIPART_ALIGN. An upload or copy ends completed or aborted; a failed download leaves no
  // file. UploadSuperFile and DownloadSuperFile send without the whole-request time limit.
  // UploadSuperFile takes files of MIN_MULTIPART_SIZE bytes or more, with a MultipartSize of
  // at least as much.
  platform::Result<void> UploadSuperFile(const std::string& bucket,
                                                       const std::string& object,
                                                       const std::string& fileName,
                                                       const std::string& storageClass);
  // Heads the object on an untimed copy and fails on a MultipartSize of zero or less or an unknown
  // length. Parts are written at their offsets into a staged file created with mode 0644, which is
  // committed only after all parts succeed. Each part must hold exactly its range, and the object
  // must keep the length the head found.
  platform::Result<void> DownloadSuperFile(const std::string& bucket,
                                                         const std::string& object,
                                                         const std::string& fileName);
  // Initiates on this client, so its time limit applies, then opens fileName and sends each part
  // with its MD5. A file that cannot be opened still reaches completeOrAbort together with the
  // upload ID. MultipartSize must be above zero, which is checked before initiating.
  platform::Result<api::CompleteMultipartUploadResult> ParallelUpload(
      const std::string& bucket, const std::string& object, const std::string& fileName,
      const std::string& contentType, const api::InitiateMultipartUploadArgs* args);
  // Copies by part copies of DEFAULT_MULTIPART_SIZE (more when the object would need more
  // than MAX_PART_NUMBER parts); srcClient (this client when null) heads the source.
  platform::Result<api::CompleteMultipartUploadResult> ParallelCopy(
      const std::string& srcBucket, const std::string& srcObject, const std::string& destBucket,
      const std::string& destObject, const api::MultiCopyObjectArgs* args, Client* srcClient);

  // Multipart upload.
  platform::Result<api::InitiateMultipartUploadResult> InitiateMultipartUpload(
      const std::string& bucket, const std::string& object, const std::string& contentType,
      const api::InitiateMultipartUploadArgs* args);
  platform::Result<api::InitiateMultipartUploadResult> BasicInitiateMultipartUpload(
      const std::string& bucket, const std::string& object);
  // Returns the part's ETag, which the bulk uploads collect for completion; args may be null, as
  // it is for super-file parts.
  platform::Result<std::string> UploadPart(const std::string& bucket,
                                                         const std::string& object,
                                                         const std::string& uploadId,
                                                         int partNumber, const Body* content,
                                                         const api::UploadPartArgs* args);
  platform::Result<std::string> BasicUploadPart(const std::string& bucket,
                                                              const std::string& object,
                                                              const std::string& uploadId,
                                                              int partNumber, const Body* content);
  platform::Result<std::string> UploadPartFromBytes(
      const std::string& bucket, const std::string& object, const std::string& uploadId,
      int partNumber, const std::optional<std::string_view>& content,
      const api::UploadPartArgs* args);
  // ParallelCopy calls it with 1-based part numbers, an inclusive SourceRange such as
  // "bytes=0-12582911", and IfMatch set to the source's ETag. Of the answer it keeps only the
  // ETag.
  platform::Result<api::CopyObjectResult> UploadPartCopy(
      const std::string& bucket, const std::string& object, const std::string& sourceBucket,
      const std::string& sourceObject, const std::string& uploadId, int partNumber,
      const api::UploadPartCopyArgs* args);
  platform::Result<api::CopyObjectResult> BasicUploadPartCopy(
      const std::string& bucket, const std::string& object, const std::string& sourceBucket,
      const std::string& sourceObject, const std::string& uploadId, int partNumber);
  platform::Result<api::CompleteMultipartUploadResult> CompleteMultipartUpload(
      const std::string& bucket, const std::string& object, const std::string& uploadId,
      const Body* body, const api::CompleteMultipartUploadArgs* args);
  // Completes with the JSON text of args.Parts; the other fields of args go as headers.
  platform::Result<api::CompleteMultipartUploadResult> CompleteMultipartUploadFromStruct(
      const std::string& bucket, const std::string& object, const std::string& uploadId,
      const api::CompleteMultipartUploadArgs& args);
  platform::Result<void> AbortMultipartUpload(const std::string& bucket,
                                                            const std::string& object,
                                                            const std::string& uploadId);
  platform::Result<api::ListPartsResult> ListParts(const std::string& bucket,
                                                                 const std::string& object,
                                                                 const std::string& uploadId,
                                                                 const api::ListPartsArgs* args);
  platform::Result<api::ListPartsResult> BasicListParts(const std::string& bucket,
                                                                      const std::string& object,
                                                                      const std::string& uploadId);
  platform::Result<api::ListMultipartUploadsResult> ListMultipartUploads(
      const std::string& bucket, const api::ListMultipartUploadsArgs* args);
  platform::Result<api::ListMultipartUploadsResult> BasicListMultipartUploads(
      const std::string& bucket);

  // Server-side copy of "/" + sourceBucket + "/" + sourceObject into the object.
  platform::Result<api::CopyObjectResult> CopyObject(
      const std::string& bucket, const std::string& object, const std::string& sourceBucket,
      const std::string& sourceObject, const api::CopyObjectArgs* args);
  platform::Result<api::CopyObjectResult> BasicCopyObject(
      const std::string& bucket, const std::string& object, const std::string& sourceBucket,
      const std::string& sourceObject);
  // Appends to an appendable object; the Simple forms append at `offset`.
  platform::Result<api::AppendObjectResult> AppendObject(
      const std::string& bucket, const std::string& object, const Body* content,
      const api::AppendObjectArgs* args);
  platform::Result<api::AppendObjectResult> SimpleAppendObject(
      const std::string& bucket, const std::string& object, const Body* content, int64_t offset);
  platform::Result<api::AppendObjectResult> SimpleAppendObjectFromString(
      const std::string& bucket, const std::string& object, std::string text, int64_t offset);
  platform::Result<api::AppendObjectResult> SimpleAppendObjectFromFile(
      const std::string& bucket, const std::string& object, const std::string& path,
      int64_t offset);
  // Has the store download sourceUrl into the object.
  platform::Result<api::FetchObjectResult> FetchObject(
      const std::string& bucket, const std::string& object, const std::string& sourceUrl,
      const api::FetchObjectArgs* args);
  platform::Result<api::FetchObjectResult> BasicFetchObject(
      const std::string& bucket, const std::string& object, const std::string& sourceUrl);
  platform::Result<api::FetchObjectResult> SimpleFetchObject(
      const std::string& bucket, const std::string& object, const std::string& sourceUrl,
      const std::string& mode, const std::string& storageClass);

  // Deletion, restore, symbolic links, tags, ACL writes and select.
  platform::Result<void> DeleteObject(const std::string& bucket,
                                                    const std::string& object);
  platform::Result<void> DeleteObjectVersion(const std::string& bucket,
                                                           const std::string& object,
                                                           const std::string& versionId);
  platform::Result<api::DeleteMultipleObjectsResult> DeleteMultipleObjects(
      const std::string& bucket, const Body* body);
  platform::Result<api::DeleteMultipleObjectsResult> DeleteMultipleObjectsFromString(
      const std::string& bucket, std::string json);
  platform::Result<api::DeleteMultipleObjectsResult> DeleteMultipleObjectsFromStruct(
      const std::string& bucket, const api::DeleteMultipleObjectsArgs& objects);
  platform::Result<api::DeleteMultipleObjectsResult> DeleteMultipleObjectsFromKeyList(
      const std::string& bucket, const std::vector<std::string>& keys);
  // tier "Standard" or "Expedited", days above 0.
  platform::Result<void> RestoreObject(const std::string& bucket,
                                                     const std::string& object, int64_t days,
                                                     const std::string& tier);
  // Checks the link's name first, then args: ForbidOverwrite must be "true" or "false", the
  // storage class any listed one but ARCHIVE, then the user metadata. It fails before sending on
  // the first bad value, and null args send just the target header.
  platform::Result<void> PutSymlink(const std::string& bucket,
                                                  const std::string& target,
                                                  const std::string& link,
                                                  const api::PutSymlinkArgs* args);
  platform::Result<std::string> GetSymlink(const std::string& bucket,
                                                         const std::string& link);
  platform::Result<void> PutObjectTag(const std::string& bucket,
                                                    const std::string& object,
                                                    const api::PutObjectTagArgs* tags);
  // Tag key to JSON value.
  platform::Result<nlohmann::json> GetObjectTag(const std::string& bucket,
                                                              const std::string& object);
  platform::Result<void> DeleteObjectTag(const std::string& bucket,
                                                       const std::string& object);
  platform::Result<void> PutObjectAcl(const std::string& bucket,
                                                    const std::string& object, const Body* body);
  platform::Result<void> PutObjectAclFromCanned(const std::string& bucket,
                                                              const std::string& object,
                                                              const std::string& cannedAcl);
  platform::Result<void> PutObjectAclGrantRead(const std::string& bucket,
                                                             const std::string& object,
                                                             const std::vector<std::string>& ids);
  platform::Result<void> PutObjectAclGrantFullControl(
      const std::string& bucket, const std::string& object, const std::vector<std::string>& ids);
  platform::Result<void> PutObjectAclFromFile(const std::string& bucket,
                                                            const std::string& object,
                                                            const std::string& path);
  platform::Result<void> PutObjectAclFromString(const std::string& bucket,
                                                              const std::string& object,
                                                              std::string json);
  platform::Result<void> PutObjectAclFromStruct(const std::string& bucket,
                                                              const std::string& object,
                                                              const api::PutObjectAclArgs& acl);
  platform::Result<void> DeleteObjectAcl(const std::string& bucket,
                                                       const std::string& object);
  platform::Result<api::SelectObjectResult> SelectObject(
      const std::string& bucket, const std::string& object, const api::SelectObjectArgs& args);

  // Buckets, listings and share links.
  platform::Result<api::ListBucketsResult> ListBuckets();
  platform::Result<api::ListObjectsResult> ListObjects(
      const std::string& bucket, const api::ListObjectsArgs* args);
  platform::Result<api::ListObjectsResult> ListObjectVersions(
      const std::string& bucket, const api::ListObjectsArgs* args);
  platform::Result<api::ListObjectsResult> SimpleListObjects(
      const std::string& bucket, const std::string& prefix, int64_t maxKeys,
      const std::string& marker, const std::string& delimiter);
  platform::Result<void> HeadBucket(const std::string& bucket);
  // True also for a bucket that exists but refuses this client (403); false for 404.
  platform::Result<bool> DoesBucketExist(const std::string& bucket);
  // Whether the bucket is a namespace bucket; false on any failure except a 403 that says so.
  bool IsNsBucket(const std::string& bucket);
  // Each returns the answer's "Location".
  platform::Result<std::string> PutBucket(const std::string& bucket);
  platform::Result<std::string> PutBucketWithArgs(const std::string& bucket,
                                                                const api::PutBucketArgs& args);
  platform::Result<void> DeleteBucket(const std::string& bucket);
  platform::Result<std::string> GetBucketLocation(const std::string& bucket);
  // A share link of the bucket prefix from ShareLinkEndpoint, as the service's JSON text.
  platform::Result<std::string> YotShareLinkGet(const std::string& bucket,
                                                              const std::string& prefix,
                                                              const std::string& shareCode,
                                                              int64_t durationSeconds);

  // Bucket configuration sub-resources. The FromFile, FromString and FromStruct forms make the
  // JSON body themselves; one that cannot make it returns that error and sends nothing.
  platform::Result<void> PutBucketAcl(const std::string& bucket, const Body* body);
  platform::Result<void> PutBucketAclFromCanned(const std::string& bucket,
                                                              const std::string& cannedAcl);
  platform::Result<void> PutBucketAclFromFile(const std::string& bucket,
                                                            const std::string& path);
  platform::Result<void> PutBucketAclFromString(const std::string& bucket,
                                                              std::string json);
  platform::Result<void> PutBucketAclFromStruct(const std::string& bucket,
                                                              const api::PutBucketAclArgs& acl);
  platform::Result<api::GetBucketAclResult> GetBucketAcl(const std::string& bucket);
  platform::Result<void> PutBucketLogging(const std::string& bucket,
                                                        const Body* body);
  platform::Result<void> PutBucketLoggingFromString(const std::string& bucket,
                                                                  std::string json);
  platform::Result<void> PutBucketLoggingFromStruct(
      const std::string& bucket, const api::PutBucketLoggingArgs& logging);
  platform::Result<api::GetBucketLoggingResult> GetBucketLogging(
      const std::string& bucket);
  platform::Result<void> DeleteBucketLogging(const std::string& bucket);
  platform::Result<void> PutBucketLifecycle(const std::string& bucket,
                                                          const Body* body);
  platform::Result<void> PutBucketLifecycleFromString(const std::string& bucket,
                                                                    std::string json);
  platform::Result<api::GetBucketLifecycleResult> GetBucketLifecycle(
      const std::string& bucket);
  platform::Result<void> DeleteBucketLifecycle(const std::string& bucket);
  platform::Result<void> PutBucketStorageclass(const std::string& bucket,
                                                             const std::string& storageClass);
  platform::Result<std::string> GetBucketStorageclass(const std::string& bucket);
  platform::Result<void> PutBucketReplication(const std::string& bucket,
                                                            const Body* body,
                                                            const std::string& ruleId);
  platform::Result<void> PutBucketReplicationFromFile(const std::string& bucket,
                                                                    const std::string& path,
                                                                    const std::string& ruleId);
  platform::Result<void> PutBucketReplicationFromString(const std::string& bucket,
                                                                      std::string json,
                                                                      const std::string& ruleId);
  platform::Result<void> PutBucketReplicationFromStruct(
      const std::string& bucket, const api::PutBucketReplicationArgs& rule,
      const std::string& ruleId);
  platform::Result<api::GetBucketReplicationResult> GetBucketReplication(
      const std::string& bucket, const std::string& ruleId);
  platform::Result<api::ListBucketReplicationResult> ListBucketReplication(
      const std::string& bucket);
  platform::Result<void> DeleteBucketReplication(const std::string& bucket,
                                                               const std::string& ruleId);
  platform::Result<api::GetBucketReplicationProgressResult>
  GetBucketReplicationProgress(const std::string& bucket, const std::string& ruleId);
  platform::Result<void> PutBucketEncryption(const std::string& bucket,
                                                           const std::string& algorithm);
  platform::Result<std::string> GetBucketEncryption(const std::string& bucket);
  platform::Result<void> DeleteBucketEncryption(const std::string& bucket);
  platform::Result<void> PutBucketStaticWebsite(const std::string& bucket,
                                                              const Body* body);
  platform::Result<void> PutBucketStaticWebsiteFromString(const std::string& bucket,
                                                                        std::string json);
  platform::Result<void> PutBucketStaticWebsiteFromStruct(
      const std::string& bucket, const api::PutBucketStaticWebsiteArgs& site);
  platform::Result<void> SimplePutBucketStaticWebsite(const std::string& bucket,
                                                                    const std::string& index,
                                                                    const std::string& notFound);
  platform::Result<api::GetBucketStaticWebsiteResult> GetBucketStaticWebsite(
      const std::string& bucket);
  platform::Result<void> DeleteBucketStaticWebsite(const std::string& bucket);
  platform::Result<void> PutBucketCors(const std::string& bucket, const Body* body);
  platform::Result<void> PutBucketCorsFromFile(const std::string& bucket,
                                                             const std::string& path);
  platform::Result<void> PutBucketCorsFromString(const std::string& bucket,
                                                               std::string json);
  platform::Result<void> PutBucketCorsFromStruct(const std::string& bucket,
                                                               const api::PutBucketCorsArgs& cors);
  platform::Result<api::GetBucketCorsResult> GetBucketCors(const std::string& bucket);
  platform::Result<void> DeleteBucketCors(const std::string& bucket);
  platform::Result<void> PutBucketCopyrightProtection(
      const std::string& bucket, const std::vector<std::string>& resources);
  platform::Result<std::vector<std::string>> GetBucketCopyrightProtection(
      const std::string& bucket);
  platform::Result<void> DeleteBucketCopyrightProtection(const std::string& bucket);
  platform::Result<void> PutBucketTrash(const std::string& bucket,
                                                      const api::PutBucketTrashReq& trash);
  platform::Result<api::GetBucketTrashResult> GetBucketTrash(
      const std::string& bucket);
  platform::Result<void> DeleteBucketTrash(const std::string& bucket);
  platform::Result<void> PutBucketNotification(
      const std::string& bucket, const api::PutBucketNotificationReq& notification);
  platform::Result<api::PutBucketNotificationReq> GetBucketNotification(
      const std::string& bucket);
  platform::Result<void> DeleteBucketNotification(const std::string& bucket);
  platform::Result<void> PutBucketMirror(const std::string& bucket,
                                                       const api::PutBucketMirrorArgs* mirror);
  platform::Result<api::PutBucketMirrorArgs> GetBucketMirror(
      const std::string& bucket);
  platform::Result<void> DeleteBucketMirror(const std::string& bucket);
  platform::Result<void> PutBucketTag(const std::string& bucket,
                                                    const api::PutBucketTagArgs* tags);
  platform::Result<api::GetBucketTagResult> GetBucketTag(const std::string& bucket);
  platform::Result<void> DeleteBucketTag(const std::string& bucket);
  platform::Result<void> PutBucketVersioning(
      const std::string& bucket, const api::BucketVersioningArgs* versioning);
  platform::Result<api::BucketVersioningArgs> GetBucketVersioning(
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
platform::Result<std::shared_ptr<Client>> NewClientWithConfig(
    const YotClientConfiguration& config);
// Same as NewClientWithConfig with redirects allowed and path style off; an empty endpoint becomes
// DEFAULT_ENDPOINT, "bj.nuvyot.com".
platform::Result<std::shared_ptr<Client>> NewClient(const std::string& ak,
                                                                  const std::string& sk,
                                                                  const std::string& endpoint);

}  // namespace nuv::yot
