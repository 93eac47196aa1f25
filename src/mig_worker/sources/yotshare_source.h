#pragma once

#include <cstdint>
#include <memory>

#include "common/task_info.h"
#include "mig_worker/sources/data_source.h"

namespace worker {

// Type 11: an object of a shared yot bucket, read with the task's keys and session token
// (getYotShareClient). Leaves taskInfo.ObjectSize as listed.
platform::Result<std::unique_ptr<DataSource>> NewYotShareDataSource(common::TaskInfo& taskInfo,
                                                                                  uint32_t logID);

}  // namespace worker
