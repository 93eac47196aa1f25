#pragma once

#include <cstdint>

namespace agent_main {

// Caps the number of the process's threads that run at the same time at maxCpus, by
// narrowing the CPU affinity of every thread (and so of every thread started later) to
// maxCpus of the CPUs it may use now. Set once at start-up; false when the system refused.
bool CapRunningThreads(int64_t maxCpus);

}  // namespace agent_main
