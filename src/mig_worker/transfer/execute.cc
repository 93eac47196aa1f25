// One transfer's attempts: the overwrite rule, the source checks, the storage class, the
// upload and the size check.
#include <cstdint>
#include <optional>
#include <string>

#include "logging/workerlog/log.h"
#include "mig_worker/setup/static_init.h"
#include "mig_worker/sources/gmt_time.h"
#include "mig_worker/transfer/attempt_result.h"
#include "mig_worker/transfer/fs_copy.h"
#include "mig_worker/transfer/multipart_upload.h"
#include "mig_worker/transfer/single_put.h"
#include "mig_worker/transfer/size_check.h"
#include "mig_worker/transfer/storage_class.h"
#include "mig_worker/transfer/task.h"
#include "mig_worker/transfer/yot_error_info.h"

namespace worker {

namespace {

// Sources above 5 TiB are refused.
constexpr int64_t MaxSuperfileSize = 5497558138880;

// What the attempts of one run share besides the task.
struct RunState {
  // The class the adapter chose, taken before the first attempt writes the chosen class into
  // the adapter's arguments, so every attempt chooses from the same input.
  std::optional<std::string> sourceStorageClass;
};

// Folder tasks store an empty object under the destination name. When the failure was reported by
// the service itself, forceQuit is set and no retry follows.
AttemptResult putFolderMarker(Task& task) {
  const common::TaskInfo& info = *task.taskInfo;
  auto etag = task.yotClient->PutObjectFromString(info.DstBucketName, info.DstObjectName, "", nullptr);
  if (!etag) {
    const YotErrorInfo failure = getYotErrorInfo(etag.error());
    task.forceQuit = failure.serviceError;
    workerlog::log::Logger.Warn("[logid:%d] put object error: %s", task.logID, failure.text);
    return AttemptFailed(YOTPutObjectError, "Destnation error, " + failure.text);
  }
  workerlog::log::Logger.Info("[logid:%d] put object success, get etag: %s", task.logID, *etag);
  return AttemptSucceeded();
}

// KEEP_NEWER with an existing destination: nothing when the source is newer, else the
// attempt's end (a success when the destination is at least as new).
std::optional<AttemptResult> keepNewerOutcome(const Task& task) {
  auto& log = workerlog::log::Logger;
  // Both times must parse before they are compared; if either fails, the attempt ends with a code
  // that names the side that failed, rather than overwriting.
  auto dstTime = parseGMTToUnix(task.dstLastModifiedStr);
  if (!dstTime) {
    log.Warn("[logid:%d] get destination object lastmodified error: %s", task.logID, dstTime.error().Message());
    return AttemptFailed(GetDstObjectLastmodifiedError, "Destnation error: " + dstTime.error().Message());
  }
  auto srcTime = parseGMTToUnix(task.dataSource->getLastModified());
  if (!srcTime) {
    log.Warn("[logid:%d] get source object lastmodified error: %s", task.logID, srcTime.error().Message());
    return AttemptFailed(GetSrcObjectLastmodifiedError, "get source object meta data failed");
  }
  // Equal times count as up to date: when both parse to the same second, the task succeeds without
  // uploading anything.
  if (*dstTime >= *srcTime) {
    log.Info("[logid:%d] destination object last modified newer than source object, migration task success",
             task.logID);
    return AttemptSucceeded();
  }
  log.Info("[logid:%d] destination object: %s exist, will be over write", task.logID, task.taskInfo->DstObjectName);
  return std::nullopt;
}

// Run's loop tests forceQuit before each attempt, so no further attempt follows a failure returned
// through here.
AttemptResult forceQuitWith(Task& task, WorkerErrorCodeType code, std::string text) {
  task.forceQuit = true;
  return AttemptFailed(code, std::move(text));
}

// Runs one attempt. Filesystem types and folder tasks take their own paths. Every other task has
// its source length and storage class checked, then uploads with one put or a multipart upload.
AttemptResult migrator(Task& task, RunState& state) {
  auto& log = workerlog::log::Logger;
  const common::TaskInfo& info = *task.taskInfo;
  if (info.SrcType == MigrateFromYOTToFS) return migratorYOTToFS(task);
  if (info.SrcType == MigrateFromFSToFS) return migratorFSToFS(task);
  if (task.isFolder) return putFolderMarker(task);
  // The times are consulted only when the destination already exists; otherwise the object is
  // simply uploaded.
  if (info.Strategy == KeepNewer && task.dstExist) {
    if (auto ended = keepNewerOutcome(task)) return *ended;
  }

  const SourceMeta meta = task.dataSource->getMeta();
  // A source adapter that returns no arguments cannot be uploaded from, and retrying would not
  // change that.
  if (meta.args == nullptr) {
    log.Warn("[logid:%d] source object meta is nil", task.logID);
    return forceQuitWith(task, GetObjectMetaError, "unknown error");
  }
  nuv::yot::api::PutObjectArgs& args = *meta.args;
  // MaxSuperfileSize is 5 × 2^40 bytes; an object one byte larger than that is refused and retries
  // end.
  if (args.ContentLength > MaxSuperfileSize) {
    log.Warn("[logid:%d] source object size: %d out of range", task.logID, args.ContentLength);
    return forceQuitWith(task, ObjectSizeOutOfRange,
                         "source object size: " + std::to_string(args.ContentLength) + " out of range");
  }
  // For the shared source, ObjectSize is the listed size, so an object that changed length since
  // listing stops here.
  if (args.ContentLength != info.ObjectSize) {
    log.Warn("[logid:%d] head object content length is: %d, but taskinfo.ObjectSize is: %d", task.logID,
             args.ContentLength, info.ObjectSize);
    return forceQuitWith(task, ContentLengthNotEqual, "the source object information does not match, it may has changed");
  }

  log.Debug("[logid:%d] destination canned acl: %s", task.logID, args.CannedAcl);
  if (!state.sourceStorageClass) state.sourceStorageClass = args.StorageClass;
  // The chosen class depends on the task's destination class, the bucket's default and the source
  // class taken once per run; if the choice is refused, retries end.
  auto storageClass = chooseStorageClass(info.DstStorageClass, info.DstBucketStorageClass, *state.sourceStorageClass);
  if (!storageClass) {
    log.Warn("[logid:%d] %s", task.logID, storageClass.error().Message());
    return forceQuitWith(task, DestinationStorageClassError, storageClass.error().Message());
  }
  args.StorageClass = *storageClass;
  log.Info("[logid:%d] the source object storage class is: %s, and the destination storage class is: %s", task.logID,
           meta.storageClass, args.StorageClass);

  // This is set only on the path that uploads, so Run verifies the stored object only for attempts
  // that reached this point.
  task.realUpload = true;
  // Only objects larger than BlockSize are uploaded in parts; a length of exactly BlockSize goes
  // through singlePut. Part ETags or failed-part records left by an earlier attempt make the
  // upload resume instead of starting over.
  if (args.ContentLength > BlockSize) {
    const bool fresh = task.partEtags.empty() && task.failedMultipartInfo.empty();
    return fresh ? freshMultipartUpload(task, args) : retryMultipartUpload(task, args);
  }
  return singlePut(task, args);
}

}  // namespace

// Runs up to MaxRetry attempts, stopping early on success, forceQuit or cancellation. An attempt
// that succeeded by uploading is verified, either by the put's answer or by checking the stored
// object's size and ETag. When the run did not succeed, any multipart upload still held is
// aborted.
std::pair<WorkerErrorCodeType, std::optional<platform::Error>> Task::Run() {
  auto& log = workerlog::log::Logger;
  RunState state;
  AttemptResult last;
  bool succeeded = false;
  // The conditions are tested before each attempt, so cancellation does not interrupt an attempt
  // already under way.
  for (int64_t attempt = 1; attempt <= MaxRetry && !forceQuit && !control->cancelled(); ++attempt) {
    last = migrator(*this, state);
    if (last.ok()) {
      // Attempts that never reached the upload step have no stored object to check, so their
      // success stands as it is.
      if (!realUpload) {
        succeeded = true;
        break;
      }
      log.Trace("[logid:%d] check destination and source side object size started", logID);
      if (last.provenByAnswer) {
        log.Trace("[logid:%d] check result:the put's answer names the body's md5 as its etag", logID);
        succeeded = true;
        break;
      }
      if (checkMigrationResult(*yotClient, taskInfo->DstBucketName, taskInfo->DstObjectName, taskInfo->ObjectSize,
                               logID, last.storedETag)) {
        succeeded = true;
        break;
      }
      log.Warn("[logid:%d] destination object does not exist or check error, migration task failed", logID);
      // The failed check replaces the success, so the run reports YOTCheckObjectError unless a
      // later attempt succeeds.
      last = AttemptFailed(YOTCheckObjectError, "destination object check failed");
      // A completed upload cannot take parts or be completed again: the next attempt
      // uploads afresh. After the last attempt the id stays, so the upload is aborted.
      if (attempt < MaxRetry) forgetUpload(*this);
    }
    // The retry warning is logged only when another attempt will actually follow.
    if (attempt < MaxRetry && !forceQuit && !control->cancelled()) {
      log.Warn("[logid:%d] migration task failed, will retry", logID);
    }
  }
  // Cancellation overrides the last attempt's outcome, so the task is handed back instead of being
  // reported as failed.
  if (!succeeded && control->cancelled()) last = HandedBack(kWorkerStopping);

  // An upload the shutdown took is aborted there.
  if (!succeeded && !uploadID.empty() && control->KeepsUpload(uploadID)) {
    // If the abort fails, its error replaces the one reported, while the attempt's code is kept.
    if (auto aborted = yotClient->AbortMultipartUpload(taskInfo->DstBucketName, taskInfo->DstObjectName, uploadID);
        !aborted) {
      log.Warn("[logid:%d] abort multipart upload error: %s, uploadId: %s", logID, aborted.error().Message(), uploadID);
      last.error = aborted.error();
    }
  }
  // Only the code and the error leave the run; storedETag and provenByAnswer are used only inside
  // it.
  return {last.code, std::move(last.error)};
}

}  // namespace worker
