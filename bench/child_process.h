#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// What a finished child used, from wait4.
struct ChildUsage {
  int status = -1;  // exit status; -1 when a signal ended it
  double cpu_seconds = 0;
  int64_t peak_rss_kib = 0;
};

// A program run as a child process with its output sent to a file.
class ChildProcess {
 public:
  // argv[0] is looked up in PATH. Ends the process when the program cannot be started.
  ChildProcess(const std::vector<std::string>& argv, const std::string& output_path);
  ~ChildProcess();  // kills the child when it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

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
