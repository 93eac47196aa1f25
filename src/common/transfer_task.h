#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/codes.h"
#include "common/task_ledger.h"
#include "uuid/uuid.h"

namespace platform {
class GoRecord;
}

namespace common {

// What every transfer task of one migration has in common: the source and destination,
// their encrypted keys, the strategy and the lease and retry settings. The dispatch fills it
// once per slice and all the slice's tasks share it, read-only.
struct TaskPrototype {
  TaskType Type = MigrationTaskType;
  int32_t SrcType = 0;
  std::vector<uint8_t> SrcAkEncrypt;
  std::vector<uint8_t> SrcSkEncrypt;
  std::string SrcEndpoint;
  std::string SrcBucketName;
  std::string SrcRegion;
  std::string SrcPrefix;
  std::vector<uint8_t> DstAkEncrypt;
  std::vector<uint8_t> DstSkEncrypt;
  std::vector<uint8_t> SrcStsTokenEncrypt;
  std::string DstEndpoint;
  std::string DstBucketName;
  std::string DstRegion;
  std::string DstPrefix;
  std::string DstStorageClass;
  std::string DstBucketStorageClass;
  std::string DstACL;
  int64_t EncryptionType = 0;
  std::string MigTaskInfoID;
  std::string UserID;
  int32_t Strategy = 0;
  std::string RequestID;
  int64_t TaskExpiretime = 0;
  int32_t MaxRetryTime = 0;
  std::string TaskPerformanceSetting;
};

// The RetCode of a worker's result that the object is stored (or was there already).
inline constexpr int32_t kRetCodeDone = 0;

// The agent's record of one object transfer: the fields of its own line and its state,
// beside the prototype it shares with the other tasks of its migration. Everything but the
// result fields is fixed once the dispatch has made the task; the result fields (Status,
// CurRetryTime, ErrorInfo, ObjectSize, TaskSendtime, TaskLastestSendTime, Succeeded) and the
// hand-out id change only under the pool lock. Buffer and pool share a task through
// std::shared_ptr; once it has ended and both let go, only its ledger entry is left.
struct TransferTask {
  // A task with an empty prototype of its own.
  TransferTask();
  explicit TransferTask(std::shared_ptr<TaskPrototype> prototype);

  const TaskPrototype& Prototype() const { return *prototype_; }
  // For a task still being set up: its prototype, copied first when other tasks share it.
  TaskPrototype& MutablePrototype();

  std::string SrcObjectName;
  std::string SrcStorageClass;
  std::string SrcObjectURL;
  // Empty when it is the source object name, as it is for most lines.
  std::string DstObjectName;
  int64_t TaskCreatetime = 0;
  int64_t TaskSendtime = 0;
  int64_t TaskLastestSendTime = 0;
  int32_t CurRetryTime = 0;
  TaskStaus Status = TaskStatusReady;
  int64_t Offset = 0;
  int64_t ObjectSize = 0;
  std::string ErrorInfo;
  bool ErrTask = false;
  // Set when a worker reported the task done: a finished task succeeded exactly then,
  // whatever its retry limit (a limit of 0 must not turn every success into a failure).
  bool Succeeded = false;
  // The migration's ledger and this task's entry in it; set when its buffer takes the task.
  std::shared_ptr<TaskLedger> Ledger;
  uint64_t LedgerEntry = 0;

  const std::string& DestinationName() const { return DstObjectName.empty() ? SrcObjectName : DstObjectName; }

  // Names the next hand-out with a fresh version-4 UUID, so that a late result or renewal
  // of an earlier hand-out is never taken for this one.
  void GenTransferID();
  // "_" + SrcBucketName + "_" + SrcObjectName + "_" + TaskCreatetime + "_" + the UUID of the
  // current hand-out: the text a worker reports and renews under.
  std::string TaskID() const;
  // Whether `text` is TaskID(), found without making it.
  bool HasTaskID(std::string_view text) const;
  const uuid::UUID& HandOutID() const { return handOutID_; }
  // Whether its migration record was dropped or rebuilt since the task was made.
  bool Retired() const { return Ledger && Ledger->Retired(); }

  // Hand-out: running, first send time on the first try, latest send time now.
  void send(int64_t now);
  void renew(int64_t now);
  // The lease test of a check pass; returns the status after it.
  TaskStaus evaluateStatus(int64_t now);
  // Ends a task whose migration stopped running.
  void fastFailure();
  // Ends a task that cannot run, with the reason, as it is made.
  void failAtOnce(std::string reason);
  // Applies a worker's result.
  void finish(int32_t ret_code, std::string_view err_info, int64_t reported_size);

  // Dumps for %v / %+v / %#v: key fields masked, the source URL without query and user.
  void GoFormat(platform::GoRecord& r) const;

 private:
  // The pieces of TaskID() in order, pointing into the task and into this.
  struct IDText {
    explicit IDText(const TransferTask& task);
    IDText(const IDText&) = delete;
    IDText& operator=(const IDText&) = delete;
    size_t size() const;

    std::array<char, 20> created;  // the digits of an int64_t, its sign included
    uuid::UUID::Text uuid;
    std::array<std::string_view, 8> pieces;
  };

  std::shared_ptr<TaskPrototype> prototype_;
  uuid::UUID handOutID_;
};

// A copy of a task's result fields taken under the pool lock.
struct TransferTaskResult {
  TaskStaus Status = TaskStatusReady;
  int32_t CurRetryTime = 0;
  int32_t MaxRetryTime = 0;
  std::string ErrorInfo;
  int64_t ObjectSize = 0;
  bool Succeeded = false;

  bool Finished() const { return Status == TaskStatusSuccess; }
  // Done by a worker; every other finished task (retries used up, lease expired, migration
  // deleted) failed.
  bool Success() const { return Finished() && Succeeded; }
};

}  // namespace common
