/*
 * Builds source adapters for yot buckets. A factory makes a client, and buildYotDataSource heads
 * the object and copies its headers, storage class and ACL into the upload arguments.
 * getBodyStream later reads the whole object, or one range of it, through that client. The adapter
 * is filled field by field, which its friendship allows, before SetObjectACL runs, because that
 * call reads the client, the names, dstACL and logID. Any failure along the way returns a failed
 * result, and the partly built adapter is dropped.
 */
#include "mig_worker/sources/yot_source.h"

#include "logging/workerlog/log.h"
#include "mig_worker/sources/object_store_source.h"
#include "mig_worker/sources/source_acl.h"
#include "mig_worker/sources/source_clients.h"
#include "mig_worker/sources/source_read.h"
#include "mig_worker/sources/source_storage_class.h"
#include "mig_worker/sources/warn_on_failure.h"
#include "platform/sprintf.h"

namespace worker {

platform::Result<std::unique_ptr<DataSource>> NewYotDataSource(common::TaskInfo& taskInfo, uint32_t logID) {
  auto client =
      WarnOnFailure(getYotClient(taskInfo.SrcAk, taskInfo.SrcSk, taskInfo.SrcEndpoint, taskInfo.SrcBucketName), logID,
                    "[logid:%d] get yot client error: %s");
  // WarnOnFailure has already logged the error, so it is only moved into the returned failure.
  if (!client) return platform::Fail(std::move(client.error()));
  // true means the headed length becomes taskInfo.ObjectSize, so the transfer's later comparison
  // of ContentLength with ObjectSize matches for this type.
  return buildYotDataSource(std::move(*client), taskInfo, logID, true);
}

platform::Result<std::unique_ptr<DataSource>> buildYotDataSource(std::shared_ptr<nuv::yot::Client> client,
                                                                 common::TaskInfo& taskInfo, uint32_t logID,
                                                                 bool writeObjectSize) {
  auto meta = WarnOnFailure(client->GetObjectMeta(taskInfo.SrcBucketName, taskInfo.SrcObjectName), logID,
                            "[logid:%d] head object error: %s");
  if (!meta) return platform::Fail(std::move(meta.error()));
  std::unique_ptr<YotDataSource> source(new YotDataSource());
  source->args.CacheControl = meta->CacheControl;
  source->args.ContentDisposition = meta->ContentDisposition;
  source->args.ContentType = meta->ContentType;
  source->args.ContentLength = meta->ContentLength;
  source->args.ContentMD5 = meta->ContentMD5;
  // When this is false, ObjectSize keeps the listed size, and an object whose length changed since
  // listing is caught later by the transfer's length check.
  if (writeObjectSize) taskInfo.ObjectSize = meta->ContentLength;

  // The object's storage class and restore state, judged against the current time, are mapped to
  // the class the upload asks for; if the map rejects the class, the build fails.
  auto storageClass = MapStorageClass(kYotStorageClasses, meta->StorageClass, meta->NuvRestore, NowUnix());
  if (!storageClass) return platform::Fail(std::move(storageClass.error()));
  source->args.StorageClass = *storageClass;

  source->logID = logID;
  source->yotClient = std::move(client);
  source->lastModified = meta->LastModified;
  source->bucketName = taskInfo.SrcBucketName;
  source->objectName = taskInfo.SrcObjectName;
  source->dstACL = taskInfo.DstACL;
  source->storageClassLabel = taskInfo.SrcStorageClass;
  // This runs last because it uses the client, bucketName, objectName, dstACL and logID set just
  // above.
  if (auto acl = source->SetObjectACL(); !acl) {
    return platform::Fail(platform::Sprintf("set object acl error: %s", acl.error().Message()));
  }
  return source;
}

platform::Result<void> YotDataSource::SetObjectACL() {
  // For any other DstACL, CannedAcl is left as the head step set it.
  if (dstACL != kSameAsSourceACL) return {};
  args.CannedAcl = "private";
  auto acl = yotClient->GetObjectAcl(bucketName, objectName);
  if (!acl) {
    // An object with no ACL of its own is not a failure: CannedAcl is cleared and the build goes
    // on.
    if (acl.error().ServiceFields() && acl.error().ServiceFields()->code == "ObjectAclNotExists") {
      args.CannedAcl.clear();
      return {};
    }
    workerlog::log::Logger.Error("[logid:%d] get object: %s err: %s", logID, objectName, acl.error().Message());
    return platform::Fail(std::move(acl.error()));
  }
  args.CannedAcl = YotCannedAcl(*acl);
  return {};
}

platform::Result<nuv::Body> YotDataSource::getBodyStream(const YotUploadInfo& info) const {
  std::vector<int64_t> ranges;
  // A range is sent only within a multipart upload, where uploadID is non-empty; otherwise ranges
  // stays empty and the whole object is asked for. For example, rangeStart 0 and rangeEnd 8388607
  // send those two bounds.
  if (!info.uploadID.empty()) ranges = {info.rangeStart, info.rangeEnd};
  auto object = yotClient->GetObject(bucketName, objectName, nullptr, ranges);
  if (!object) return platform::Fail(platform::Sprintf("get source object error: %s", object.error().Message()));
  if (object->Body() == nullptr) return platform::Fail("get source object error: answer without a body");
  // The answer's status and Content-Range are compared with the requested range and the headed
  // length before any body byte is read.
  if (auto ranged = CheckRangeAnswer(object->Answer->StatusCode(), object->ContentRange, info, args.ContentLength);
      !ranged) {
    return platform::Fail(ranged.error());
  }
  // The body is handed over together with the answer's own ContentLength, which ReadExactChecked
  // uses to check the read.
  return ReadExactChecked(*object->Body(), info, object->ContentLength);
}

}  // namespace worker
