#pragma once

#include <cstdint>
#include <memory>

#include "common/task_info.h"
#include "mig_worker/sources/data_source.h"

namespace worker {

// Kingsoft KS3; the storage class comes from the task (SrcStorageClass). Heads the object, refuses a class without a
// mapping or an archived object not restored, and takes a public-read grant over for DstACL "SAME_AS_SOURCE".
platform::Result<std::unique_ptr<DataSource>> NewKs3DataSource(common::TaskInfo& taskInfo,
                                                                             uint32_t logID);

}  // namespace worker
