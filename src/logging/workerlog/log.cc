/*
 * Sets up the worker role's two loggers once. Init creates the directory, then gives AccessLogger
 * the access file, and gives Logger the ".log.wf" file plus optional console output; both files
 * use the same rotation unit and backup count.
 */
#include "logging/workerlog/log.h"

#include <string>

#include "logging/logengine/setup.h"

namespace workerlog::log {

// Allocated and never freed, so the references stay valid to the end of the process.
logcore::Logger& Logger = *new logcore::Logger;
logcore::Logger& AccessLogger = *new logcore::Logger;

namespace {

bool initialized = false;

platform::Result<std::shared_ptr<logengine::TimeFileLogWriter>> openFile(
    const std::string& path, std::string_view when, int backupCount, std::string layout) {
  return logengine::withLayout(logcore::Engine::NewTimeFileLogWriter(path, when, backupCount), path,
                               std::move(layout));
}

}  // namespace

platform::Result<void> Init(std::string_view progName, std::string_view levelStr,
                            std::string_view logDir, bool hasStdOut, std::string_view when,
                            int backupCount) {
  // Set only after both files open, so a failed Init may be called again.
  if (initialized) return platform::Fail("Initialized Already");
  const std::string dir(logDir);
  if (auto created = logengine::logDirCreate(dir); !created) {
    logcore::Engine::Error("Init(), in logDirCreate(%s)", dir);
    return created;
  }
  const logcore::LevelType level = logengine::stringToLevel(levelStr);

  // Starts from a fresh Logger before adding the filter.
  AccessLogger = logcore::Logger();
  auto access = openFile(logengine::filenameGen(progName, logDir, ".log"), when, backupCount,
                         "[NOTICE] %D %t %M");
  // If the access file fails, Logger is left as it was and the error is passed on.
  if (!access) return platform::Fail(access.error());
  AccessLogger.AddFilter("log", logcore::INFO, *access);

  Logger = logcore::Logger();
  if (hasStdOut) Logger.AddFilter("stdout", level, logcore::Engine::NewConsoleLogWriter());
  auto main = openFile(logengine::filenameGen(progName, logDir, ".log.wf"), when, backupCount,
                       "[%D %T] [%L] (%S) %M");
  if (!main) return platform::Fail(main.error());
  Logger.AddFilter("log_wf", level, *main);

  initialized = true;
  return {};
}

}  // namespace workerlog::log
