#pragma once

// transfer/: the execution of one transfer. NewTask checks the task, builds its clients and
// its source adapter and applies the overwrite strategy; Task::Run makes the attempts (single
// put or multipart upload, storage-class choice, size check, or a copy to or between local
// file systems). Uses sources/ and every folder below it; knows nothing of where tasks come
// from.

#include <cstdint>
#include <memory>
#include <string>

#include "common/task_info.h"
#include "mig_worker/transfer/task.h"
#include "platform/error.h"

namespace worker {

// Fills the plain key fields from the *Encrypt fields (RSA for EncryptionType 1).
platform::Result<void> TransferTaskRsaDecrypt(common::TaskInfo& taskInfo);

// Derives the destination object name (or local path) and a COS endpoint in place.
void completeTaskInfo(common::TaskInfo& taskInfo);

// The fields the task's direction needs.
platform::Result<void> checkTaskInfo(const common::TaskInfo& taskInfo);

// What NewTask gives: a ready task, or skipped (the destination exists under
// KEEP_DESTINATION), with no task.
struct NewTaskOutcome {
  std::unique_ptr<Task> task;
  bool skipped = false;
};

// Checks the task, builds the clients, applies the overwrite strategy and builds the source
// adapter. taskInfo must outlive the task. Errors carry the texts the worker reports.
platform::Result<NewTaskOutcome> NewTask(common::TaskInfo& taskInfo, uint32_t logID);

}  // namespace worker
