/*
 * Starts a child with posix_spawn, with stdin from /dev/null and stdout and stderr written to
 * files in a TempDir the object owns. Out and Err reread those files on every call, so they show
 * output produced so far. Wait reaps the child and stores its status in status_. Once status_ is
 * set, Signal, Running and later Waits no longer touch the pid. The destructor kills and reaps a
 * child that was never waited for.
 */
#include "tests/fakes/agent_run/agent_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace fakes {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each search resumes after the whole match, so "aaaa" contains "aa" twice, not three times.
int Occurrences(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

AgentProcess::AgentProcess(const std::string& binary, std::vector<std::string> args,
                           const std::filesystem::path& cwd) {
  // posix_spawn expects the program as argv[0]. The char pointers point into args, which outlives
  // the spawn call.
  args.insert(args.begin(), binary);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, io_.File("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, io_.File("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  started_ = std::chrono::steady_clock::now();
  // Plain posix_spawn does no PATH search, so binary must be a path. On failure pid_ stays -1;
  // Running is then false and Wait returns exitStatus -1.
  if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

AgentProcess::~AgentProcess() {
  if (Running()) {
    ::kill(pid_, SIGKILL);
    Wait(5s);
  }
}

void AgentProcess::Signal(int signo) const {
  if (pid_ > 0 && !status_) ::kill(pid_, signo);
}

std::string AgentProcess::Out() const { return ReadFile(io_.File("out")); }
std::string AgentProcess::Err() const { return ReadFile(io_.File("err")); }

bool AgentProcess::Running() const {
  if (pid_ <= 0 || status_) return false;
  // Reaping happens only in Wait; a zombie still counts as running until then.
  return ::kill(pid_, 0) == 0;
}

bool AgentProcess::WaitForOut(const std::string& text, std::chrono::milliseconds timeout) const {
  return Eventually(
      [&] {
        if (Out().find(text) != std::string::npos) return true;
        int status = 0;
        // WNOWAIT notices that the child ended without reaping it, leaving the status for Wait; an
        // early exit stops the wait, and the final check then returns false.
        return ::waitpid(pid_, &status, WNOHANG | WNOWAIT) == pid_;
      },
      timeout) &&
         Out().find(text) != std::string::npos;
}

Finished AgentProcess::Wait(std::chrono::milliseconds timeout) {
  Finished finished;
  if (pid_ > 0 && !status_) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (true) {
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      // Polls every 20 ms, for example up to about 250 polls for a 5 s timeout, then kills and
      // reaps the child.
      if (done == pid_) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        // Marks the timeout so the exit-status check below leaves exitStatus at -1.
        status = -1;
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    status_ = status;
    // Only the call that reaps the child sets elapsed; a repeated Wait returns 0 ms.
    finished.elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
  }
  // A child ended by a signal is not WIFEXITED, so exitStatus stays -1.
  if (status_ && *status_ != -1 && WIFEXITED(*status_)) finished.exitStatus = WEXITSTATUS(*status_);
  finished.out = Out();
  finished.err = Err();
  return finished;
}

Finished RunAgent(const std::string& binary, std::vector<std::string> args, std::chrono::milliseconds timeout) {
  // Wait sets status_, so the destructor finds nothing running and does not kill.
  AgentProcess process(binary, std::move(args));
  return process.Wait(timeout);
}

}  // namespace fakes
