#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// What a measured run used: CPU seconds (user and system) and the peak resident set.
struct Usage {
  double cpu_seconds = 0;
  int64_t peak_rss_kib = 0;

  // "1.23 CPU s, 45 MiB peak RSS".
  std::string Describe() const;
};

// User and system time of a resource usage record.
double CpuSecondsOf(const rusage& usage);

// The kernel's high-water mark of the resident set of a running process (VmHWM), in KiB;
// 0 once it has ended. It covers only the program the process runs now: what it was before
// its last exec is not counted.
int64_t PeakRssKibOf(pid_t pid);

// The medians of several runs.
Usage MedianUsage(const std::vector<Usage>& runs);

// The usage of this process from construction to Stop: CPU time as the difference, the peak
// resident set as the kernel's high-water mark, which construction resets.
class ProcessUsage {
 public:
  ProcessUsage();
  Usage Stop() const;

 private:
  double cpu_start_ = 0;
};

}  // namespace bench
