#pragma once

#include <string>

#include "mig_worker/transfer/attempt_result.h"
#include "mig_worker/transfer/task.h"
#include "platform/error.h"

namespace worker {

// Makes sure `path` is a directory, creating it and its missing parents (mode 0755).
platform::Result<void> EnsureDir(const std::string& path);

// Downloads the yot object SrcBucketName/SrcObjectName into the local file DstObjectName.
AttemptResult migratorYOTToFS(Task& task);

// Copies the local file SrcObjectName to DstObjectName.
AttemptResult migratorFSToFS(Task& task);

}  // namespace worker
