#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "bench/resource_usage.h"

namespace bench {

// How a child ended and what it used: CPU time from wait4, the peak resident set from the
// child's own high-water mark, sampled while it ran. (wait4's ru_maxrss would not do: a child
// started with vfork semantics, as posix_spawn does, counts the parent's high-water mark at
// its exec, so a large benchmark process made every child look as large.)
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
  // Samples the child's peak memory first, the last chance when the signal ends it.
  void Signal(int signo);
  // True when the child has ended (then Wait returns at once).
  bool Ended();
  // Polls until the child ends, sampling its peak memory meanwhile.
  ChildUsage Wait();

 private:
  void SamplePeakRss();
  void Reaped(int status, const rusage& usage);

  pid_t pid_ = -1;
  int64_t peak_rss_kib_ = 0;
  bool waited_ = false;
  ChildUsage usage_;
};

}  // namespace bench
