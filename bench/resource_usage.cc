/*
 * Reads CPU time and peak resident memory for this process or another from getrusage and /proc
 * status files. ProcessUsage resets the peak when it is constructed and reads both values again at
 * Stop.
 */
#include "bench/resource_usage.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "bench/interleave.h"

namespace bench {
namespace {

double OwnCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return CpuSecondsOf(usage);
}

int64_t PeakRssKibIn(const std::string& status_path) {
  std::ifstream status(status_path);
  std::string line;
  while (std::getline(status, line)) {
    // The VmHWM value follows the label in kB, and atoll skips the spaces before it; a missing
    // line or an unreadable file gives 0.
    if (line.starts_with("VmHWM:")) return std::atoll(line.c_str() + 6);
  }
  return 0;
}

}  // namespace

int64_t PeakRssKibOf(pid_t pid) { return PeakRssKibIn("/proc/" + std::to_string(pid) + "/status"); }

double CpuSecondsOf(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string Usage::Describe() const {
  char text[96];
  std::snprintf(text, sizeof text, "%.2f CPU s, %.0f MiB peak RSS", cpu_seconds,
                static_cast<double>(peak_rss_kib) / 1024);
  return text;
}

Usage MedianUsage(const std::vector<Usage>& runs) {
  std::vector<double> cpu, rss;
  for (const Usage& run : runs) {
    cpu.push_back(run.cpu_seconds);
    rss.push_back(static_cast<double>(run.peak_rss_kib));
  }
  // Each field gets its own median, so CPU time and RSS may come from different runs.
  return Usage{Median(cpu), static_cast<int64_t>(Median(rss))};
}

ProcessUsage::ProcessUsage() {
  // Writing "5" to clear_refs makes the kernel reset the peak RSS to the current RSS.
  std::ofstream("/proc/self/clear_refs") << "5";
  cpu_start_ = OwnCpuSeconds();
}

Usage ProcessUsage::Stop() const { return Usage{OwnCpuSeconds() - cpu_start_, PeakRssKibIn("/proc/self/status")}; }

}  // namespace bench
