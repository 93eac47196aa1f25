#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "logging/logengine/level.h"
#include "logging/logengine/time_file_writer.h"
#include "platform/error.h"

namespace logengine {

// Creates the log directory with its missing parents when it does not exist. Other status
// errors are left for the opening of the log files to report.
platform::Result<void> logDirCreate(const std::string& logDir);

// logDir joined with progName + suffix and lexically cleaned.
std::string filenameGen(std::string_view progName, std::string_view logDir,
                        std::string_view suffix);

// DEBUG, TRACE, WARNING, ERROR and CRITICAL in any case; everything else is INFO.
LevelType stringToLevel(std::string_view text);
// Whether text, in any case, is one of those or INFO: the levels a configuration may name.
bool isKnownLevel(std::string_view text);

// The set-up's check of a file writer just made for `path`: the writer with `layout`, or
// the error "error in logcore.NewTimeFileLogWriter(<path>)" when there is none.
platform::Result<std::shared_ptr<TimeFileLogWriter>> withLayout(
    std::shared_ptr<TimeFileLogWriter> writer, const std::string& path, std::string layout);

}  // namespace logengine
