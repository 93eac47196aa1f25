#include "agent_main/stop_signal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>

namespace agent_main {
namespace {

// The queue: a pipe that holds the first signal number; the write end is non-blocking, so
// a handler never waits.
int queueFds[2] = {-1, -1};

void QueueSignal(int signo) {
  const int saved = errno;
  const char number = static_cast<char>(signo);
  if (::write(queueFds[1], &number, 1) < 0) {
    // The queue holds a signal already; this one is dropped.
  }
  errno = saved;
}

}  // namespace

bool InstallStopSignals() {
  std::signal(SIGPIPE, SIG_IGN);
  if (::pipe2(queueFds, O_CLOEXEC) != 0) return false;
  // One slot: the main thread reads the first signal and never reads again.
  ::fcntl(queueFds[1], F_SETFL, O_NONBLOCK);
  struct sigaction action {};
  action.sa_handler = QueueSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signo : {SIGINT, SIGQUIT, SIGTERM}) ::sigaction(signo, &action, nullptr);
  return true;
}

int WaitForStopSignal() {
  char number = 0;
  while (true) {
    const ssize_t n = ::read(queueFds[0], &number, 1);
    if (n == 1) return number;
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}

}  // namespace agent_main
