#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "common/task_info.h"
#include "mig_worker/codes/tables.h"

namespace worker {

// The access-log text of one finished transfer. It names the task by its ids, endpoints,
// buckets and objects (as LoggedTaskInfo shows them); no key, token or source URL is part of
// it.
std::string FormatAccessLogLine(uint32_t logID, const common::TaskInfo& taskInfo, WorkerErrorCodeType status,
                                int64_t costMillis, const std::string& errMsg, bool skipped);

// Writes the line of one transfer through the worker's access logger.
void printAccessLog(uint32_t logID, const common::TaskInfo& taskInfo, WorkerErrorCodeType status,
                    std::chrono::steady_clock::time_point startTime, const std::string& errMsg, bool skipped);

}  // namespace worker
