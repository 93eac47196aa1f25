#include "bench/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

extern char** environ;

namespace bench {
namespace {

ChildUsage UsageOf(int status, const rusage& usage) {
  ChildUsage out;
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  out.cpu_seconds = CpuSecondsOf(usage);
  out.peak_rss_kib = usage.ru_maxrss;
  return out;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& output_path) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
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
    Signal(SIGKILL);
    Wait();
  }
}

void ChildProcess::Signal(int signo) const {
  if (!waited_) ::kill(pid_, signo);
}

bool ChildProcess::Ended() {
  if (waited_) return true;
  int status = 0;
  rusage usage{};
  if (wait4(pid_, &status, WNOHANG, &usage) != pid_) return false;
  usage_ = UsageOf(status, usage);
  waited_ = true;
  return true;
}

ChildUsage ChildProcess::Wait() {
  if (waited_) return usage_;
  int status = 0;
  rusage usage{};
  while (wait4(pid_, &status, 0, &usage) < 0) {
  }
  usage_ = UsageOf(status, usage);
  waited_ = true;
  return usage_;
}

}  // namespace bench
