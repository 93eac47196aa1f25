/*
 * Holds one object's transfer. Settings shared by many tasks sit in a TaskPrototype, which is
 * copied before a change when other tasks hold it; the object's own fields sit in the task. The
 * transfer id joins the source bucket, the object name, the creation time and the hand-out's UUID.
 * send, renew, evaluateStatus, finish and failAtOnce move Status and count retries against
 * MaxRetryTime. TaskStatusSuccess ends a task whether it worked or not, and Succeeded tells which.
 */
#include "common/transfer_task.h"

#include <charconv>

#include "common/redact.h"
#include "platform/sprintf.h"

namespace common {
namespace {

// The worker's "send again later" result: the source object is being restored.
constexpr int32_t kRetCodeSendAgainLater = 19;

}  // namespace

TransferTask::TransferTask() : prototype_(std::make_shared<TaskPrototype>()) {}

TransferTask::TransferTask(std::shared_ptr<TaskPrototype> prototype) : prototype_(std::move(prototype)) {}

TaskPrototype& TransferTask::MutablePrototype() {
  // Only this task holds it when the count is 1: no other owner is left to make a new one.
  if (prototype_.use_count() != 1) prototype_ = std::make_shared<TaskPrototype>(*prototype_);
  return *prototype_;
}

// A new UUID makes a new transfer id, so requests naming an earlier hand-out no longer pass
// HasTaskID.
void TransferTask::GenTransferID() { handOutID_ = uuid::NewV4(); }

// For example, bucket b, object o and creation time 12 give "_b_o_12_" followed by the UUID text;
// reserving the summed size first avoids regrowth.
std::string TransferTask::TaskID() const {
  const IDText text(*this);
  std::string id;
  id.reserve(text.size());
  for (std::string_view piece : text.pieces) id.append(piece);
  return id;
}

// Matches without joining the id into one string: the sizes must be equal first, then each piece
// must be the next prefix of what is left of the text.
bool TransferTask::HasTaskID(std::string_view text) const {
  const IDText id(*this);
  if (text.size() != id.size()) return false;
  for (std::string_view piece : id.pieces) {
    if (!text.starts_with(piece)) return false;
    text.remove_prefix(piece.size());
  }
  return true;
}

// The pieces view this object's own buffers and the task's names, so an IDText must only be used
// while the task lives and stays unchanged.
TransferTask::IDText::IDText(const TransferTask& task) : uuid(task.handOutID_.CanonicalText()) {
  const auto end = std::to_chars(created.data(), created.data() + created.size(), task.TaskCreatetime).ptr;
  pieces = {"_", task.prototype_->SrcBucketName, "_", task.SrcObjectName, "_",
            std::string_view(created.data(), static_cast<size_t>(end - created.data())), "_",
            std::string_view(uuid.data(), uuid.size())};
}

size_t TransferTask::IDText::size() const {
  size_t bytes = 0;
  for (std::string_view piece : pieces) bytes += piece.size();
  return bytes;
}

// TaskSendtime keeps the first hand-out and is set only before any retry is counted;
// TaskLastestSendTime, the start of the lease, moves on every hand-out.
void TransferTask::send(int64_t now) {
  Status = TaskStatusRunning;
  if (CurRetryTime == 0) TaskSendtime = now;
  TaskLastestSendTime = now;
}

void TransferTask::renew(int64_t now) { TaskLastestSendTime = now; }

// Only a running task more than TaskExpiretime past its lease start counts a retry. With
// MaxRetryTime 3, the first two expiries make it ready again and the third ends it failed, keeping
// any earlier error text.
TaskStaus TransferTask::evaluateStatus(int64_t now) {
  if (Status == TaskStatusRunning && now - TaskLastestSendTime > prototype_->TaskExpiretime) {
    ++CurRetryTime;
    if (CurRetryTime < prototype_->MaxRetryTime) {
      Status = TaskStatusReady;
    } else {
      if (ErrorInfo.empty()) ErrorInfo = "the migrate task has expired";
      Status = TaskStatusSuccess;
      Succeeded = false;
    }
  }
  return Status;
}

void TransferTask::fastFailure() { failAtOnce("the migrate task has been deleted"); }

// CurRetryTime is set to MaxRetryTime as if every retry were spent, and the reason replaces any
// earlier error text.
void TransferTask::failAtOnce(std::string reason) {
  Status = TaskStatusSuccess;
  CurRetryTime = prototype_->MaxRetryTime;
  ErrorInfo = std::move(reason);
  Succeeded = false;
}

// Done ends the task succeeded, and 19 makes it ready again with no retry counted. Any other code
// counts one retry, and only the failure that uses the last retry ends the task and records
// err_info.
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
    if (CurRetryTime < prototype_->MaxRetryTime) {
      Status = TaskStatusReady;
    } else {
      Status = TaskStatusSuccess;
      ErrorInfo = err_info;
    }
  }
  // The reported size is kept only for HTTP sources.
  if (prototype_->SrcType == MigrateFromHTTPToYOT) ObjectSize = reported_size;
}

// Keys and the token are logged only as masks sized by their length, and the URL is redacted.
void TransferTask::GoFormat(platform::GoRecord& r) const {
  const TaskPrototype& p = *prototype_;
  r.Type("common.TransferTask");
  r.Field("Type", p.Type);
  r.Field("SrcType", p.SrcType);
  r.Field("SrcAkEncrypt", MaskedKey(p.SrcAkEncrypt.size()));
  r.Field("SrcSkEncrypt", MaskedKey(p.SrcSkEncrypt.size()));
  r.Field("SrcEndpoint", p.SrcEndpoint);
  r.Field("SrcBucketName", p.SrcBucketName);
  r.Field("SrcObjectName", SrcObjectName);
  r.Field("SrcRegion", p.SrcRegion);
  r.Field("SrcStorageClass", SrcStorageClass);
  r.Field("SrcPrefix", p.SrcPrefix);
  r.Field("SrcObjectURL", RedactUrl(SrcObjectURL));
  r.Field("DstAkEncrypt", MaskedKey(p.DstAkEncrypt.size()));
  r.Field("DstSkEncrypt", MaskedKey(p.DstSkEncrypt.size()));
  r.Field("SrcStsTokenEncrypt", MaskedKey(p.SrcStsTokenEncrypt.size()));
  r.Field("DstEndpoint", p.DstEndpoint);
  r.Field("DstBucketName", p.DstBucketName);
  r.Field("DstObjectName", DestinationName());
  r.Field("DstRegion", p.DstRegion);
  r.Field("DstPrefix", p.DstPrefix);
  r.Field("DstStorageClass", p.DstStorageClass);
  r.Field("DstBucketStorageClass", p.DstBucketStorageClass);
  r.Field("DstACL", p.DstACL);
  r.Field("EncryptionType", p.EncryptionType);
  r.Field("MigTaskInfoID", p.MigTaskInfoID);
  r.Field("TaskID", TaskID());
  r.Field("UserID", p.UserID);
  r.Field("Strategy", p.Strategy);
  r.Field("RequestID", p.RequestID);
  r.Field("TaskCreatetime", TaskCreatetime);
  r.Field("TaskSendtime", TaskSendtime);
  r.Field("TaskLastestSendTime", TaskLastestSendTime);
  r.Field("TaskExpiretime", p.TaskExpiretime);
  r.Field("MaxRetryTime", p.MaxRetryTime);
  r.Field("CurRetryTime", CurRetryTime);
  r.Field("Offset", Offset);
  r.Field("Status", Status);
  r.Field("ObjectSize", ObjectSize);
  r.Field("ErrorInfo", ErrorInfo);
  r.Field("ErrTask", ErrTask);
  r.Field("TaskPerformanceSetting", p.TaskPerformanceSetting);
  r.Field("Succeeded", Succeeded);
}

}  // namespace common
