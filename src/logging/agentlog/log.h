#pragma once

// The agent role's log set-up: agent.log and agent.wf.log.

#include <string_view>

#include "logging/agentlog/logcore.h"
#include "platform/error.h"

namespace agentlog::log {

// The agent role's logger: "log" on <prog>.log at the configured level, "log_wf" on
// <prog>.wf.log at WARNING, and "stdout" when asked for. Empty until Init succeeds.
extern logcore::Logger& Logger;

// Creates logDir, opens both files with rotation unit `when` and `backupCount` backups in
// the layout `logcore::LogFormat`, and fills Logger; once per process ("Initialized
// Already" afterwards).
platform::Result<void> Init(std::string_view progName, std::string_view levelStr,
                            std::string_view logDir, bool hasStdOut, std::string_view when,
                            int backupCount);

// The logger Init installs, without touching the loggers of the process; a non-empty
// progName becomes logcore::Program. With enableCompress (Init passes false) each backup
// becomes a ".tar.gz" archive.
platform::Result<logcore::Logger> create(std::string_view progName, std::string_view levelStr,
                                         std::string_view logDir, bool hasStdOut,
                                         std::string_view when, int backupCount,
                                         bool enableCompress = false);

}  // namespace agentlog::log
