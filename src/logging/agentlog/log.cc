/*
 * Sets up the agent role's logger once per process. create checks the rotation unit and makes the
 * log directory. It then builds a fresh Logger with an optional "stdout" filter, a "log" filter on
 * <prog>.log at the requested level, and a "log_wf" filter on <prog>.wf.log at WARNING. Init
 * serialises on a mutex, installs create's result into the process-wide Logger, and refuses any
 * call after a successful one. Both files read their layout from logcore::LogFormat when they are
 * opened.
 */
#include "logging/agentlog/log.h"

#include <mutex>
#include <string>

#include "logging/agentlog/identity.h"
#include "logging/logengine/setup.h"
#include "platform/sprintf.h"

namespace agentlog::log {

// Heap-allocated and never deleted, so the reference stays valid during static destruction.
logcore::Logger& Logger = *new logcore::Logger;

namespace {

std::mutex& mutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}
// Guarded by mutex(), and set only after a successful set-up, so a failed Init can be retried.
bool initialized = false;

platform::Result<std::shared_ptr<logengine::TimeFileLogWriter>> openFile(
    const std::string& path, std::string_view when, int backupCount, bool enableCompress) {
  // LogFormat is read here, at the moment each file is opened.
  return logengine::withLayout(
      logcore::NewTimeFileLogWriter(path, when, backupCount, enableCompress), path,
      logcore::LogFormat);
}

}  // namespace

platform::Result<logcore::Logger> create(std::string_view progName, std::string_view levelStr,
                                         std::string_view logDir, bool hasStdOut,
                                         std::string_view when, int backupCount,
                                         bool enableCompress) {
  // Checked before the directory or any file is touched, so a bad unit has no side effects.
  if (!logcore::IsValidWhen(when)) {
    return platform::Fail(platform::Sprintf("invalid value of when: %s", when));
  }
  const std::string dir(logDir);
  if (auto created = logengine::logDirCreate(dir); !created) {
    logcore::Engine::Error("Init(), in logDirCreate(%s)", dir);
    return platform::Fail(created.error());
  }
  const logcore::LevelType level = logengine::stringToLevel(levelStr);
  logcore::Logger logger;
  // This global change stays in place even when a later step fails; an empty progName keeps the
  // current name.
  if (!progName.empty()) logcore::SetProgram(progName);
  if (hasStdOut) logger.AddFilter("stdout", level, logcore::Engine::NewConsoleLogWriter());

  auto main = openFile(logengine::filenameGen(progName, logDir, ".log"), when, backupCount,
                       enableCompress);
  // On failure the local logger, including any stdout filter already added, is discarded.
  if (!main) return platform::Fail(main.error());
  logger.AddFilter("log", level, *main);

  auto warnings = openFile(logengine::filenameGen(progName, logDir, ".wf.log"), when,
                           backupCount, enableCompress);
  if (!warnings) return platform::Fail(warnings.error());
  // Fixed at WARNING whatever levelStr asks for.
  logger.AddFilter("log_wf", logcore::WARNING, *warnings);
  return logger;
}

platform::Result<void> Init(std::string_view progName, std::string_view levelStr,
                            std::string_view logDir, bool hasStdOut, std::string_view when,
                            int backupCount) {
  std::lock_guard lock(mutex());
  if (initialized) return platform::Fail("Initialized Already");
  // Init never asks for compressed backups.
  auto made = create(progName, levelStr, logDir, hasStdOut, when, backupCount, false);
  // A failed set-up leaves the logger empty.
  Logger = made ? std::move(*made) : logcore::Logger();
  // Logger has already been reset to an empty one at this point, and initialized stays false.
  if (!made) return platform::Fail(made.error());
  initialized = true;
  return {};
}

}  // namespace agentlog::log
