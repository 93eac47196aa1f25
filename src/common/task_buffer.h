#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "common/task_ledger.h"
#include "common/transfer_task.h"
#include "platform/error.h"

namespace common {

// The tasks one migration has made: those not yet admitted by the pool, and the ledger of
// every task until the progress report has counted it. The caller holds `Mu` around every
// operation.
struct TransferTaskBuffer {
  std::list<std::shared_ptr<TransferTask>> LocalTaskBuffer;
  std::mutex Mu;
  // Shared with the tasks, which settle their entries when they end, wherever they are.
  const std::shared_ptr<TaskLedger> HasDoneTask = std::make_shared<TaskLedger>();
  int64_t LocalBufferTaskSize = 0;

  // Refuses once more than LocalBufferTaskSize tasks are pending. Enters the task in the
  // ledger and, unless it ended as it was made (a line that names no object to copy), appends
  // it to the pending tasks.
  platform::Result<void> Add(std::shared_ptr<TransferTask> task);
  // The oldest pending task, left in place: the dispatch removes it once admitted.
  platform::Result<std::shared_ptr<TransferTask>> Next() const;
};

}  // namespace common
