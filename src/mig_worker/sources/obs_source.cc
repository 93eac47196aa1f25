/*
 * Builds the Huawei OBS data source. The cached client heads the object, and the HEAD gives the
 * upload arguments, user metadata logs and the last-modified time. The object's own storage class,
 * together with its padded restore text and the clock, selects the target class. Reads are
 * GetObject calls on the shared client.
 */
#include "mig_worker/sources/obs_source.h"

#include "mig_worker/sources/object_store_source.h"
#include "mig_worker/sources/source_clients.h"
#include "mig_worker/sources/source_storage_class.h"
#include "mig_worker/sources/warn_on_failure.h"

namespace worker {

platform::Result<std::unique_ptr<DataSource>> NewObsDataSource(common::TaskInfo& taskInfo, uint32_t logID) {
  auto client = WarnOnFailure(getObsClient(taskInfo.SrcAk, taskInfo.SrcSk, taskInfo.SrcEndpoint), logID,
                              "[logid:%d] get obs client error: %s");
  if (!client) return platform::Fail(std::move(client.error()));
  auto head = CheckedHead((*client)->HeadObject(taskInfo.SrcBucketName, taskInfo.SrcObjectName), logID,
                          "[logid:%d] get object meta data error: %s");
  if (!head) return platform::Fail(std::move(head.error()));

  nuv::yot::api::PutObjectArgs args = ArgsFromHead(*head);
  LogUserMeta(logID, *head);
  // An absent class becomes an empty string. It is used both for the mapping and as the source's
  // label.
  const std::string srcStorageClass = head->storage_class.value_or("");
  auto storageClass =
      MapStorageClass(kObsStorageClasses, srcStorageClass, padObsRestoreDate(head->restore.value_or("")), NowUnix());
  if (!storageClass) return platform::Fail(std::move(storageClass.error()));
  args.StorageClass = *storageClass;

  // Only the failure text is set in the rules; the other AnswerRules fields keep their defaults.
  return std::make_unique<ObjectStoreDataSource>(FetchTaskObject(*client, taskInfo),
                                                 AnswerRules{.failureFormat = "get object error: %s"}, std::move(args),
                                                 LastModifiedOf(*head), srcStorageClass);
}

}  // namespace worker
