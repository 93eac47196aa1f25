#pragma once

#include <chrono>

#include "cfgfile/positions.h"

namespace agent_main {

// Derives the worker's configuration from agent.conf and checks it; a refused value prints its
// message and ends the process. Runs before the agent role of a mixed process, so a value the
// worker refuses ends start-up before the agent's first request to the master. A refusal names
// the key where `where` says the file set it.
void PrepareWorkerRole(const cfgfile::Positions& where);

// Starts the worker role, once prepared, in its order: log set-up, the worker's process-wide
// objects, the connection to the task service with the token shown on it (tried again for a
// while, until a stop signal), then the pre-renewal loop, the memory watcher and the fetch
// loop. A failed step, a refused token included, prints its message and ends the process.
void StartWorkerRole();

// Ends the fetch loop and starts no further transfer: the tasks that have not started go back
// to the task service. Running transfers go on.
void StopWorkerRole();

// Waits at most `timeout` until the worker holds no task; true when it holds none.
bool WaitUntilWorkerIdle(std::chrono::milliseconds timeout);

// At the drain's deadline: the transfers still running abort their multipart uploads and
// their tasks go back to the task service.
void HandBackWorkerTasks();

}  // namespace agent_main
