#pragma once

// Runs an executable (the agent, for end-to-end tests and the demo) as a child process: its
// standard output and error go to files, read while it runs.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/fakes/temp_dir/temp_dir.h"
#include "tests/fakes/wait/eventually.h"

namespace fakes {

using namespace std::chrono_literals;

std::string ReadFile(const std::string& path);

struct Finished {
  int exitStatus = -1;  // -1: ended by a signal or not ended in time (then killed)
  std::string out;
  std::string err;
  std::chrono::milliseconds elapsed{};
};

class AgentProcess {
 public:
  // Starts binary with args (the program name not included), in the working directory cwd.
  AgentProcess(const std::string& binary, std::vector<std::string> args, const std::filesystem::path& cwd = {});
  ~AgentProcess();  // kills the process when it still runs
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  void Signal(int signo) const;
  std::string Out() const;
  std::string Err() const;
  // Waits until standard output holds text; false when the process ended or time ran out first.
  bool WaitForOut(const std::string& text, std::chrono::milliseconds timeout = 20s) const;
  // Waits for the end of the process; kills it after timeout.
  Finished Wait(std::chrono::milliseconds timeout = 20s);
  bool Running() const;
  pid_t pid() const { return pid_; }

 private:
  TempDir io_;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::chrono::steady_clock::time_point started_;
};

// Runs binary to its end.
Finished RunAgent(const std::string& binary, std::vector<std::string> args, std::chrono::milliseconds timeout = 20s);

// How often needle occurs in text, occurrences not overlapping.
int Occurrences(const std::string& text, const std::string& needle);


}  // namespace fakes
