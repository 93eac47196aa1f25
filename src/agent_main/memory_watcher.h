#pragma once

namespace agent_main {

// The memory watcher of the worker roles, for the life of the process: samples the host's
// available memory every 5 s and, while it is at or below the worker's MemUsedThreshHold,
// returns the allocator's freed memory to the system every second.
[[noreturn]] void AutoGcWhenMemFull();

}  // namespace agent_main
