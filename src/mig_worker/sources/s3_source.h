#pragma once

#include <cstdint>
#include <memory>

#include "common/task_info.h"
#include "mig_worker/sources/data_source.h"

namespace worker {

// Amazon S3 and S3-compatible endpoints (SrcRegion, SrcEndpoint). Heads the object, refuses a class without a mapping
// or an archived object not restored, and takes a public-read grant over for DstACL "SAME_AS_SOURCE".
platform::Result<std::unique_ptr<DataSource>> NewS3DataSource(common::TaskInfo& taskInfo, uint32_t logID);

}  // namespace worker
