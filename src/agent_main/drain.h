#pragma once

#include <chrono>

namespace agent_main {

// The shutdown's wait for running transfers: polls the held transfer slots every second
// until none is held (with a worker) or timeout has passed, logging the count each time.
void DrainTransfers(bool withWorker, std::chrono::seconds timeout);

}  // namespace agent_main
