#pragma once

#include <chrono>

namespace agent_main {

// The shutdown's wait for running transfers: logs the held transfer slots every second until
// the worker holds no task (with a worker) or timeout has passed. At the deadline the worker's
// transfers still running abort their uploads and their tasks go back to the task service.
void DrainTransfers(bool withWorker, std::chrono::seconds timeout);

}  // namespace agent_main
