/*
 * Turns argv into Flags, or into the exit status the caller should end with, printing any error
 * and the usage text to standard error. ParseFlags walks the arguments once, splitting each into a
 * name and an optional "=value", handing boolean values to ParseBool and errors to Failed.
 */
#include "agent_main/flags.h"

#include <cstdio>
#include <initializer_list>
#include <string_view>

#include "platform/sprintf.h"

namespace agent_main {
namespace {

// Go's strconv.ParseBool.
std::optional<bool> ParseBool(std::string_view text) {
  // Matching is exact and case-sensitive against the listed spellings: "yes" or "tRue" gives
  // nullopt.
  for (std::string_view yes : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (text == no) return false;
  }
  return std::nullopt;
}

void PrintToStderr(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

ParseOutcome Failed(const std::string& program, const std::string& message) {
  PrintToStderr(message + "\n" + FlagUsage(program));
  return ParseOutcome{std::nullopt, 2};
}

}  // namespace

std::string FlagUsage(const std::string& program) {
  return platform::Sprintf("Usage of %s:\n", program) +
         "  -c string\n"
         "    \troot path of config file (default \"../conf\")\n"
         "  -h\tto show help\n"
         "  -v\tto show version of agent\n";
}

ParseOutcome ParseFlags(int argc, const char* const* argv) {
  const std::string program = argc > 0 ? argv[0] : "agent";
  Flags flags;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // A lone "-" or any non-flag argument ends parsing without error: in "agent run -c x", -c is
    // never seen.
    if (arg.size() < 2 || arg[0] != '-') break;
    std::string_view name = arg.substr(1);
    if (name[0] == '-') {
      name.remove_prefix(1);
      if (name.empty()) break;  // "--" ends the flags
    }
    // Catches "---x", "-=x" and "--=x".
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Failed(program, platform::Sprintf("bad flag syntax: %s", arg));
    }
    std::optional<std::string_view> value;
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name == "h" || name == "v") {
      bool set = true;
      // A boolean takes a value only after "=": "-v=false" clears showVer, while in "-v false" the
      // "false" ends parsing.
      if (value) {
        auto parsed = ParseBool(*value);
        if (!parsed) {
          return Failed(program,
                        platform::Sprintf("invalid boolean value %q for -%s: parse error", *value, name));
        }
        set = *parsed;
      }
      (name == "h" ? flags.help : flags.showVer) = set;
    } else if (name == "c") {
      if (!value) {
        if (i + 1 >= argc) return Failed(program, platform::Sprintf("flag needs an argument: -%s", name));
        // Consumes the next argument, so "-c /etc/agent" sets confRoot and skips "/etc/agent".
        value = argv[++i];
      }
      flags.confRoot = std::string(*value);
    } else if (name == "help") {
      PrintToStderr(FlagUsage(program));
      return ParseOutcome{std::nullopt, 0};
    } else {
      return Failed(program, platform::Sprintf("flag provided but not defined: -%s", name));
    }
  }
  return ParseOutcome{flags, 0};
}

}  // namespace agent_main
