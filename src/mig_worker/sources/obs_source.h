#pragma once

#include <cstdint>
#include <memory>

#include "common/task_info.h"
#include "mig_worker/sources/data_source.h"

namespace worker {

// Huawei OBS. Heads the object, refuses a class without a mapping or an archived object not
// restored; OBS ACLs are not taken over.
platform::Result<std::unique_ptr<DataSource>> NewObsDataSource(common::TaskInfo& taskInfo,
                                                                             uint32_t logID);

}  // namespace worker
