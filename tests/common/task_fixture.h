#pragma once

#include <memory>
#include <string>

#include "common/transfer_task.h"

namespace common::testing {

// A ready task as the dispatch makes it, for the object `name`; the pool names its hand-outs.
inline std::shared_ptr<TransferTask> MakeTask(std::string name, std::string migration = "mig-1",
                                              int64_t size = 1, int32_t max_retry = 3,
                                              std::string bucket = "dst-bucket") {
  auto task = std::make_shared<TransferTask>();
  task->SrcObjectName = std::move(name);
  task->ObjectSize = size;
  TaskPrototype& shared = task->MutablePrototype();
  shared.MigTaskInfoID = std::move(migration);
  shared.MaxRetryTime = max_retry;
  shared.TaskExpiretime = 30;
  shared.DstBucketName = std::move(bucket);
  return task;
}

}  // namespace common::testing
