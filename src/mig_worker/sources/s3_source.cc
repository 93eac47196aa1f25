/*
 * Builds an S3 source: gets the cached client, heads the object, and turns the head into upload
 * arguments with a mapped storage class and, when asked, a canned ACL. It then hands a fetch of
 * the object to an ObjectStoreDataSource.
 */
#include "mig_worker/sources/s3_source.h"

#include "mig_worker/sources/object_store_source.h"
#include "mig_worker/sources/source_acl.h"
#include "mig_worker/sources/source_clients.h"
#include "mig_worker/sources/source_storage_class.h"
#include "mig_worker/sources/warn_on_failure.h"
#include "platform/sprintf.h"

namespace worker {

platform::Result<std::unique_ptr<DataSource>> NewS3DataSource(common::TaskInfo& taskInfo, uint32_t logID) {
  auto client = WarnOnFailure(getS3Client(taskInfo.SrcAk, taskInfo.SrcSk, taskInfo.SrcRegion, taskInfo.SrcEndpoint),
                              logID, "[logid:%d] get s3 client error: %s");
  if (!client) return platform::Fail(std::move(client.error()));
  auto head = CheckedHead((*client)->HeadObject(taskInfo.SrcBucketName, taskInfo.SrcObjectName), logID,
                          "[logid:%d] head object error: %s");
  if (!head) return platform::Fail(std::move(head.error()));

  nuv::yot::api::PutObjectArgs args = ArgsFromHead(*head);
  LogUserMeta(logID, *head);
  // An object without a class goes to the mapping as an empty string; the restore header and the
  // current time let the mapping judge archived objects.
  const std::string srcStorageClass = head->storage_class.value_or("");
  auto storageClass = MapStorageClass(kS3StorageClasses, srcStorageClass, head->restore.value_or(""), NowUnix());
  if (!storageClass) return platform::Fail(std::move(storageClass.error()));
  args.StorageClass = *storageClass;

  if (taskInfo.DstACL == kSameAsSourceACL) {
    // The ACL is fetched only for SAME_AS_SOURCE, and a failure to fetch it fails the whole
    // source.
    auto acl = (*client)->GetObjectAcl(taskInfo.SrcBucketName, taskInfo.SrcObjectName);
    if (!acl) return platform::Fail(platform::Sprintf("set object acl error: %s", acl.error().Message()));
    args.CannedAcl = AllUsersReadCannedAcl(*acl, sourcesdk::s3::kAllUsersGroupUri);
  }

  // The raw source class, not the mapped one, is kept as the source's label.
  return std::make_unique<ObjectStoreDataSource>(
      FetchTaskObject(*client, taskInfo),
      AnswerRules{.failureFormat = "get source object error: %s", .missingLengthIsAsked = true}, std::move(args),
      LastModifiedOf(*head), srcStorageClass);
}

}  // namespace worker
