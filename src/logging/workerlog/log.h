#pragma once

// The worker role's log set-up: worker.log (the access log) and worker.log.wf.

#include <string_view>

#include "logging/workerlog/logcore.h"
#include "platform/error.h"

namespace workerlog::log {

// The worker role's main logger: "log_wf" on <prog>.log.wf, and "stdout" when asked for.
extern logcore::Logger& Logger;
// The access logger: "log" on <prog>.log at INFO.
extern logcore::Logger& AccessLogger;

// Creates logDir, opens both files with rotation unit `when` and `backupCount` backups and
// fills both loggers; once per process ("Initialized Already" afterwards). Called from the
// main thread before any worker thread starts.
platform::Result<void> Init(std::string_view progName, std::string_view levelStr,
                            std::string_view logDir, bool hasStdOut, std::string_view when,
                            int backupCount);

}  // namespace workerlog::log
