#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "bench/resource_usage.h"

namespace bench {

// How a child ended and what it used, from wait4.
struct ChildUsage : Usage {
  int status = -1;  // exit status; -1 when a signal ended it
};

// A program run as a child process with its output sent to a file.
class ChildProcess {
 public:
  // argv[0] is looked up in PATH. Ends the process when the program cannot be started.
  ChildProcess(const std::vector<std::string>& argv, const std::string& output_path);
  ~ChildProcess();  // kills the child when it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int signo) const;
  // True when the child has ended (then Wait returns at once).
  bool Ended();
  ChildUsage Wait();

 private:
  pid_t pid_ = -1;
  bool waited_ = false;
  ChildUsage usage_;
};

}  // namespace bench
