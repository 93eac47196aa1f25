/*
 * Holds the set-up helpers: creating the log directory, building a cleaned log file path, reading
 * level names, and checking a file writer just made before giving it its layout.
 */
#include "logging/logengine/setup.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/ascii.h"
#include "platform/sprintf.h"

namespace logengine {

platform::Result<void> logDirCreate(const std::string& logDir) {
  struct stat status {};
  // Only a missing path leads to creation. An existing path, even one that is not a directory,
  // returns success, and so does any other stat error.
  if (::stat(logDir.c_str(), &status) == 0 || errno != ENOENT) return {};
  std::error_code error;
  std::filesystem::create_directories(logDir, error);
  if (error) return platform::Fail("mkdir " + logDir + ": " + error.message());
  return {};
}

std::string filenameGen(std::string_view progName, std::string_view logDir,
                        std::string_view suffix) {
  std::string name(progName);
  name += suffix;
  // A directory of "logs/./" with "app" and ".log" gives "logs/app.log".
  auto path = (std::filesystem::path(logDir) / name).lexically_normal().string();
  return path;
}

LevelType stringToLevel(std::string_view text) {
  const std::string upper = platform::AsciiUpper(text);
  static constexpr std::pair<std::string_view, LevelType> kNames[] = {
      {"DEBUG", DEBUG}, {"TRACE", TRACE}, {"WARNING", WARNING}, {"ERROR", ERROR},
      {"CRITICAL", CRITICAL}};
  for (const auto& [name, level] : kNames) {
    if (upper == name) return level;
  }
  // Because INFO is also the fallback, isKnownLevel has to test the literal name separately.
  return INFO;
}

bool isKnownLevel(std::string_view text) {
  // stringToLevel alone gives INFO both for "info" and for a misspelt name.
  return stringToLevel(text) != INFO || platform::AsciiUpper(text) == "INFO";
}

platform::Result<std::shared_ptr<TimeFileLogWriter>> withLayout(
    std::shared_ptr<TimeFileLogWriter> writer, const std::string& path, std::string layout) {
  // A null writer becomes an error naming the path. Otherwise the layout is set and the same
  // writer is returned.
  if (!writer) return platform::Fail(platform::Sprintf("error in logcore.NewTimeFileLogWriter(%s)", path));
  writer->SetFormat(std::move(layout));
  return writer;
}

}  // namespace logengine
