#pragma once

#include <cstdint>
#include <memory>

#include "common/task_info.h"
#include "mig_worker/sources/data_source.h"

namespace worker {

// Tencent COS; SrcEndpoint is the bucket's URL. Sets taskInfo.ObjectSize to the object's length when it was listed
// as 1. Heads the object, refuses a class without a mapping or an archived object not restored, and takes a public-read
// grant over for DstACL "SAME_AS_SOURCE".
platform::Result<std::unique_ptr<DataSource>> NewCosDataSource(common::TaskInfo& taskInfo,
                                                                             uint32_t logID);

}  // namespace worker
