/*
 * Builds the KS3 data source. The cached client heads the object, and the HEAD gives the upload
 * arguments and the last-modified time. The storage class is the task's SrcStorageClass, mapped
 * with the HEAD's restore text and the clock. For DstACL "SAME_AS_SOURCE", the object's grants are
 * reduced to a canned ACL. Reads are GetObject calls on the shared client.
 */
#include "mig_worker/sources/ks3_source.h"

#include "logging/workerlog/log.h"
#include "mig_worker/sources/object_store_source.h"
#include "mig_worker/sources/source_acl.h"
#include "mig_worker/sources/source_clients.h"
#include "mig_worker/sources/source_storage_class.h"
#include "mig_worker/sources/warn_on_failure.h"
#include "platform/sprintf.h"

namespace worker {

namespace {

// The canned ACL that the object's own ACL asks for.
platform::Result<std::string> ks3CannedAcl(const sourcesdk::ks3::Client& client, const common::TaskInfo& taskInfo,
                                           uint32_t logID) {
  auto acl = client.GetObjectAcl(taskInfo.SrcBucketName, taskInfo.SrcObjectName);
  if (!acl) return platform::Fail(std::move(acl.error()));
  // Each grant is logged at DEBUG; only the canned result below is used.
  for (const auto& grant : acl->grants) {
    workerlog::log::Logger.Debug("[logid:%d] object %s information,ID:%s,name:%s,permission:%s", logID,
                                 taskInfo.SrcObjectName, grant.grantee_id, grant.grantee_display_name,
                                 grant.permission);
  }
  // The grant list is reduced to one canned ACL name by looking for grants to the all-users group
  // URI.
  std::string canned = AllUsersReadCannedAcl(*acl, sourcesdk::ks3::kAllUsersGroupUri);
  workerlog::log::Logger.Info("[logid:%d] object %s acl: %s", logID, taskInfo.SrcObjectName, canned);
  return canned;
}

}  // namespace

platform::Result<std::unique_ptr<DataSource>> NewKs3DataSource(common::TaskInfo& taskInfo, uint32_t logID) {
  auto& log = workerlog::log::Logger;
  // WarnOnFailure logs a failure at WARNING with this format and returns it unchanged.
  auto client = WarnOnFailure(getKs3Client(taskInfo.SrcAk, taskInfo.SrcSk, taskInfo.SrcEndpoint), logID,
                              "[logid:%d] get ks3 client error: %s");
  if (!client) return platform::Fail(std::move(client.error()));
  auto head = CheckedHead((*client)->HeadObject(taskInfo.SrcBucketName, taskInfo.SrcObjectName), logID,
                          "[logid:%d] head object error: %s");
  if (!head) return platform::Fail(std::move(head.error()));

  nuv::yot::api::PutObjectArgs args = ArgsFromHead(*head);
  LogUserMeta(logID, *head);
  // The task names the class: KS3 HEAD answers leave the default class out.
  auto storageClass =
      MapStorageClass(kKs3StorageClasses, taskInfo.SrcStorageClass, head->restore.value_or(""), NowUnix());
  if (!storageClass) return platform::Fail(std::move(storageClass.error()));
  // Only a trace; the class conversion itself happens in the table mapping above.
  if (taskInfo.SrcStorageClass == "ARCHIVE") log.Trace("[logid:%d] ks3 change archive file to cold file", logID);
  args.StorageClass = *storageClass;

  // For any other DstACL, the ACL is not read and CannedAcl stays unset.
  if (taskInfo.DstACL == kSameAsSourceACL) {
    auto canned = ks3CannedAcl(**client, taskInfo, logID);
    // A failed ACL read fails the whole source rather than falling back to a default ACL.
    if (!canned) return platform::Fail(platform::Sprintf("set object acl error: %s", canned.error().Message()));
    args.CannedAcl = std::move(*canned);
  }

  // With missingLengthIsAsked set, these rules differ from OBS, which gives only the failure text.
  // The label is the task's class string.
  return std::make_unique<ObjectStoreDataSource>(
      FetchTaskObject(*client, taskInfo),
      AnswerRules{.failureFormat = "get source object error: %s", .missingLengthIsAsked = true}, std::move(args),
      LastModifiedOf(*head), taskInfo.SrcStorageClass);
}

}  // namespace worker
