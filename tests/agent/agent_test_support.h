#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "logging/logengine/level.h"

namespace agenttest {

// One line of the agent-role logger as the tests see it.
struct LoggedLine {
  logengine::LevelType level;
  std::string message;
};

// Every line logged through the agent-role logger since the last Clear. The capture is
// installed once for the test program, before any test thread logs.
std::vector<LoggedLine> LoggedLines();
void ClearLoggedLines();
// Whether a line at that level holds the text.
bool Logged(logengine::LevelType level, const std::string& text);

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  // Writes the file inside the directory and returns its path.
  std::string Write(const std::string& name, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

}  // namespace agenttest
