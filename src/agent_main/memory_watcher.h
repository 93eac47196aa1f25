#pragma once

namespace agent_main {

// Keeps the memory of finished transfers in the allocator for the next ones instead of
// returning it to the system at each free: a body read whole lands on fresh pages otherwise,
// and faulting them in costs more than the copy itself. What a worker holds at once stays
// bounded by its memory quota, and the watcher below gives the freed memory back when the
// host runs low. Called at start-up, before any transfer.
void KeepFreedMemoryForReuse();

// The memory watcher of the worker roles, for the life of the process: samples the host's
// available memory every 5 s and, while it is at or below the worker's MemUsedThreshHold,
// returns the allocator's freed memory to the system every second.
[[noreturn]] void AutoGcWhenMemFull();

}  // namespace agent_main
