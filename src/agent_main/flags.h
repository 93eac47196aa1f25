#pragma once

// The command line of the agent, parsed the way Go's flag package does it: -name, --name,
// -name=value, and -name value for the one text flag; parsing stops at the first argument
// that is not a flag or after "--".

#include <optional>
#include <string>

namespace agent_main {

struct Flags {
  bool help = false;
  std::string confRoot = "../conf";
  bool showVer = false;
};

// The flag list in the parser's help layout, headed "Usage of <program>:".
std::string FlagUsage(const std::string& program);

// The parsed flags, or the exit status the parser ends the process with: 0 after -help
// (the flag list printed), 2 after an undefined flag or a bad value (the error and the
// flag list printed). Both print to standard error.
struct ParseOutcome {
  std::optional<Flags> flags;
  int exitStatus = 0;
};
ParseOutcome ParseFlags(int argc, const char* const* argv);

}  // namespace agent_main
