/*
 * Queues a migration's pending tasks and enters each in the shared ledger; a task that already
 * succeeded is only recorded as ended and never queued.
 */
#include "common/task_buffer.h"

namespace common {

platform::Result<void> TransferTaskBuffer::Add(std::shared_ptr<TransferTask> task) {
  if (static_cast<int64_t>(LocalTaskBuffer.size()) > LocalBufferTaskSize) {
    return platform::Fail("the task buffer is full");
  }
  if (task->Status == TaskStatusSuccess) {
    HasDoneTask->AddEnded(*task);
    return {};
  }
  // The entry number and ledger go with the task, so whoever holds it later can settle its entry.
  task->LedgerEntry = HasDoneTask->Add(*task);
  task->Ledger = HasDoneTask;
  LocalTaskBuffer.push_back(std::move(task));
  return {};
}

platform::Result<std::shared_ptr<TransferTask>> TransferTaskBuffer::Next() const {
  if (LocalTaskBuffer.empty()) return platform::Fail("the buffer is empty");
  return LocalTaskBuffer.front();
}

}  // namespace common
