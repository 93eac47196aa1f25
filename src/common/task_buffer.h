#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "common/transfer_task.h"
#include "platform/error.h"

namespace common {

// The tasks one migration has made: those not yet admitted by the pool, and every task
// until the progress report has counted it. The caller holds `Mu` around every operation.
struct TransferTaskBuffer {
  std::list<std::shared_ptr<TransferTask>> LocalTaskBuffer;
  std::mutex Mu;
  std::list<std::shared_ptr<TransferTask>> HasDoneTask;
  int64_t LocalBufferTaskSize = 0;

  // Appends to both lists; refuses once more than LocalBufferTaskSize tasks are pending.
  [[nodiscard]] platform::Result<void> Add(std::shared_ptr<TransferTask> task);
  // The oldest pending task, left in place: the dispatch removes it once admitted.
  [[nodiscard]] platform::Result<std::shared_ptr<TransferTask>> Next() const;
};

}  // namespace common
