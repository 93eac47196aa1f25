#include "common/transfer_task.h"

#include "common/redact.h"
#include "platform/sprintf.h"
#include "uuid/uuid.h"

namespace common {
namespace {

// The worker's "send again later" result: the source object is being restored.
constexpr int32_t kRetCodeDone = 0;
constexpr int32_t kRetCodeSendAgainLater = 19;

}  // namespace

void TransferTask::GenTransferID() {
  TaskID = "_" + SrcBucketName + "_" + SrcObjectName + "_" + std::to_string(TaskCreatetime) + "_" +
           uuid::NewV4().String();
}

void TransferTask::send(int64_t now) {
  Status = TaskStatusRunning;
  if (CurRetryTime == 0) TaskSendtime = now;
  TaskLastestSendTime = now;
}

void TransferTask::renew(int64_t now) { TaskLastestSendTime = now; }

TaskStaus TransferTask::evaluateStatus(int64_t now) {
  if (Status == TaskStatusRunning && now - TaskLastestSendTime > TaskExpiretime) {
    ++CurRetryTime;
    if (CurRetryTime < MaxRetryTime) {
      Status = TaskStatusReady;
    } else {
      if (ErrorInfo.empty()) ErrorInfo = "the migrate task has expired";
      Status = TaskStatusSuccess;
      Succeeded = false;
    }
  }
  return Status;
}

void TransferTask::fastFailure() {
  Status = TaskStatusSuccess;
  CurRetryTime = MaxRetryTime;
  ErrorInfo = "the migrate task has been deleted";
  Succeeded = false;
}

void TransferTask::finish(int32_t ret_code, std::string_view err_info, int64_t reported_size) {
  if (ret_code == kRetCodeDone) {
    Status = TaskStatusSuccess;
    Succeeded = true;
  } else if (ret_code == kRetCodeSendAgainLater) {
    Status = TaskStatusReady;
    Succeeded = false;
  } else {
    ++CurRetryTime;
    Succeeded = false;
    if (CurRetryTime < MaxRetryTime) {
      Status = TaskStatusReady;
    } else {
      Status = TaskStatusSuccess;
      ErrorInfo = err_info;
    }
  }
  if (SrcType == MigrateFromHTTPToYOT) ObjectSize = reported_size;
}

void TransferTask::GoFormat(platform::GoRecord& r) const {
  r.Type("common.TransferTask");
  r.Field("Type", Type);
  r.Field("SrcType", SrcType);
  r.Field("SrcAkEncrypt", MaskedKey(SrcAkEncrypt.size()));
  r.Field("SrcSkEncrypt", MaskedKey(SrcSkEncrypt.size()));
  r.Field("SrcEndpoint", SrcEndpoint);
  r.Field("SrcBucketName", SrcBucketName);
  r.Field("SrcObjectName", SrcObjectName);
  r.Field("SrcRegion", SrcRegion);
  r.Field("SrcStorageClass", SrcStorageClass);
  r.Field("SrcPrefix", SrcPrefix);
  r.Field("SrcObjectURL", RedactUrl(SrcObjectURL));
  r.Field("DstAkEncrypt", MaskedKey(DstAkEncrypt.size()));
  r.Field("DstSkEncrypt", MaskedKey(DstSkEncrypt.size()));
  r.Field("SrcStsTokenEncrypt", MaskedKey(SrcStsTokenEncrypt.size()));
  r.Field("DstEndpoint", DstEndpoint);
  r.Field("DstBucketName", DstBucketName);
  r.Field("DstObjectName", DstObjectName);
  r.Field("DstRegion", DstRegion);
  r.Field("DstPrefix", DstPrefix);
  r.Field("DstStorageClass", DstStorageClass);
  r.Field("DstBucketStorageClass", DstBucketStorageClass);
  r.Field("DstACL", DstACL);
  r.Field("EncryptionType", EncryptionType);
  r.Field("MigTaskInfoID", MigTaskInfoID);
  r.Field("TaskID", TaskID);
  r.Field("UserID", UserID);
  r.Field("Strategy", Strategy);
  r.Field("RequestID", RequestID);
  r.Field("TaskCreatetime", TaskCreatetime);
  r.Field("TaskSendtime", TaskSendtime);
  r.Field("TaskLastestSendTime", TaskLastestSendTime);
  r.Field("TaskExpiretime", TaskExpiretime);
  r.Field("MaxRetryTime", MaxRetryTime);
  r.Field("CurRetryTime", CurRetryTime);
  r.Field("Offset", Offset);
  r.Field("Status", Status);
  r.Field("ObjectSize", ObjectSize);
  r.Field("ErrorInfo", ErrorInfo);
  r.Field("ErrTask", ErrTask);
  r.Field("TaskPerformanceSetting", TaskPerformanceSetting);
  r.Field("Succeeded", Succeeded);
}

}  // namespace common
