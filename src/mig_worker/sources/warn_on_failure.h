#pragma once

#include <cstdint>

#include "logging/logengine/format_arg.h"
#include "logging/workerlog/log.h"
#include "platform/error.h"

namespace worker {

// A failed result is logged at WARNING with failureLog ("[logid:%d] ...: %s", given logID and
// the error's message) and returned unchanged for the caller to pass on. failureLog is taken
// where the caller names it, so the log line shows the caller's file and line.
template <class T>
platform::Result<T> WarnOnFailure(platform::Result<T> result, uint32_t logID,
                                                logengine::FormatArg failureLog) {
  if (!result) workerlog::log::Logger.Warn(failureLog, logID, result.error().Message());
  return result;
}

}  // namespace worker
