#pragma once

namespace agent_main {

// Starts the worker role in its order: the worker configuration derived from agent.conf and
// its check, log set-up, the worker's process-wide objects, the connection to the task
// service, then the pre-renewal loop, the memory watcher and the fetch loop. A failed step
// prints its message and ends the process.
void StartWorkerRole();

// Ends the fetch loop; running transfers go on.
void StopWorkerRole();

}  // namespace agent_main
