#include "agent_main/stop_signal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <initializer_list>
#include <mutex>
#include <system_error>
#include <thread>

namespace agent_main {
namespace {

// The queue: a pipe that holds the signal numbers; the write end is non-blocking, so a
// handler never waits.
int queueFds[2] = {-1, -1};

void QueueSignal(int signo) {
  const int saved = errno;
  const char number = static_cast<char>(signo);
  if (::write(queueFds[1], &number, 1) < 0) {
    // The pipe is full; this one is dropped.
  }
  errno = saved;
}

// Hands the first stop signal to the main thread once start-up has ended; before that, to the
// start-up handler. Made once and never destroyed: the reader thread outlives main.
struct Delivery {
  std::mutex mu;
  std::condition_variable arrived;
  bool started = false;  // start-up has ended
  int signo = 0;         // the first signal taken since
  std::function<void(int)> duringStartUp;
  std::stop_source startUpStop;
};

Delivery& delivery() {
  static Delivery* d = new Delivery;
  return *d;
}

void ReadSignals() {
  Delivery& d = delivery();
  for (;;) {
    char number = 0;
    const ssize_t n = ::read(queueFds[0], &number, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) return;
    std::unique_lock lock(d.mu);
    // Only the first one counts; later ones are absorbed.
    if (d.signo == 0) d.signo = number;
    if (!d.started) {
      lock.unlock();
      d.startUpStop.request_stop();
      d.duringStartUp(number);
      continue;
    }
    d.arrived.notify_all();
  }
}

}  // namespace

bool InstallStopSignals(std::function<void(int)> duringStartUp) {
  std::signal(SIGPIPE, SIG_IGN);
  if (::pipe2(queueFds, O_CLOEXEC) != 0) return false;
  ::fcntl(queueFds[1], F_SETFL, O_NONBLOCK);
  delivery().duringStartUp = std::move(duringStartUp);
  try {
    std::thread(ReadSignals).detach();
  } catch (const std::system_error&) {
    return false;
  }
  struct sigaction action {};
  action.sa_handler = QueueSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signo : {SIGINT, SIGQUIT, SIGTERM}) ::sigaction(signo, &action, nullptr);
  return true;
}

std::stop_token StartUpStopToken() { return delivery().startUpStop.get_token(); }

bool KeepStopSignalsForMain() {
  Delivery& d = delivery();
  std::lock_guard lock(d.mu);
  if (d.signo != 0 && !d.started) return false;
  d.started = true;
  return true;
}

int WaitForStopSignal() {
  Delivery& d = delivery();
  std::unique_lock lock(d.mu);
  d.started = true;
  d.arrived.wait(lock, [&] { return d.signo != 0; });
  return d.signo;
}

}  // namespace agent_main
