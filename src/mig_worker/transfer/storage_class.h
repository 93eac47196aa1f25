#pragma once

#include <string>

#include "platform/error.h"

namespace worker {

// The storage class written at the destination, from the task's DstStorageClass, the
// destination bucket's class and the class the source adapter chose; a refusal carries the
// text the worker reports (result code 12).
platform::Result<std::string> chooseStorageClass(const std::string& dstStorageClass,
                                                               const std::string& dstBucketStorageClass,
                                                               const std::string& sourceClass);

}  // namespace worker
