#pragma once

#include "mig_worker/transfer/attempt_result.h"
#include "mig_worker/transfer/task.h"
#include "nuv-sdk/services/yot/api/put_object.h"

namespace worker {

// Reads the whole object into memory and stores it with one put.
AttemptResult singlePut(Task& task, const nuv::yot::api::PutObjectArgs& args);

}  // namespace worker
