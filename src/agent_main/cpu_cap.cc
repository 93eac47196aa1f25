#include "agent_main/cpu_cap.h"

#include <dirent.h>
#include <sched.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>

namespace agent_main {
namespace {

// Each thread of the process: threads started before the cap (the log writers) keep their
// own affinity otherwise.
bool ApplyToEveryThread(const cpu_set_t& set) {
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return ::sched_setaffinity(0, sizeof set, &set) == 0;
  bool ok = true;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
    // A thread may end between the listing and the call.
    if (::sched_setaffinity(tid, sizeof set, &set) != 0 && tid == ::gettid()) ok = false;
  }
  ::closedir(tasks);
  return ok;
}

}  // namespace

bool CapRunningThreads(int64_t maxCpus) {
  cpu_set_t current;
  CPU_ZERO(&current);
  if (::sched_getaffinity(0, sizeof current, &current) != 0) return false;
  if (CPU_COUNT(&current) <= maxCpus) return true;
  cpu_set_t capped;
  CPU_ZERO(&capped);
  int64_t kept = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && kept < maxCpus; ++cpu) {
    if (CPU_ISSET(cpu, &current)) {
      CPU_SET(cpu, &capped);
      ++kept;
    }
  }
  return ApplyToEveryThread(capped);
}

}  // namespace agent_main
