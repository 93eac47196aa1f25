#pragma once

#include <string>
#include <vector>

#include "logging/logengine/level.h"
#include "tests/fakes/temp_dir/temp_dir.h"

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
using TempDir = fakes::TempDir;

}  // namespace agenttest
