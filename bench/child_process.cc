/*
 * Starts a program with posix_spawnp, sending both its standard output and its error output to one
 * file, and follows it until it is reaped. Before every signal and every poll, SamplePeakRss keeps
 * the largest value PeakRssKibOf reports for the child. Wait polls Ended every 5 ms. Once wait4
 * reaps the child, Reaped records its exit status, its CPU time and that peak, and sets waited_,
 * so later calls return at once. The destructor kills and reaps a child that was never waited for.
 */
#include "bench/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace bench {
namespace {

// Often enough that a child ending on its own has grown little since the last sample.
constexpr auto kSampleInterval = std::chrono::milliseconds(5);

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& output_path) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Runs after the open, so descriptor 2 becomes a copy of the file just opened on 1.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const int failed = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    std::fprintf(stderr, "cannot start %s\n", args[0]);
    std::exit(1);
  }
}

ChildProcess::~ChildProcess() {
  if (!waited_) {
    // Wait blocks until wait4 reaps the child, so it is not left as a zombie.
    Signal(SIGKILL);
    Wait();
  }
}

void ChildProcess::Signal(int signo) {
  if (waited_) return;
  SamplePeakRss();
  ::kill(pid_, signo);
}

void ChildProcess::SamplePeakRss() { peak_rss_kib_ = std::max(peak_rss_kib_, PeakRssKibOf(pid_)); }

void ChildProcess::Reaped(int status, const rusage& usage) {
  usage_.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  usage_.cpu_seconds = CpuSecondsOf(usage);
  usage_.peak_rss_kib = peak_rss_kib_;
  waited_ = true;
}

bool ChildProcess::Ended() {
  if (waited_) return true;
  SamplePeakRss();
  int status = 0;
  rusage usage{};
  // With WNOHANG, wait4 returns 0 while the child runs; any result other than pid_ counts as not
  // ended yet.
  if (wait4(pid_, &status, WNOHANG, &usage) != pid_) return false;
  Reaped(status, usage);
  return true;
}

ChildUsage ChildProcess::Wait() {
  while (!Ended()) std::this_thread::sleep_for(kSampleInterval);
  return usage_;
}

}  // namespace bench
