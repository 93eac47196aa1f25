#pragma once

// The log set-up of each role, with the settings the process gives both: queues of 10240
// records that discard a record when full.

#include "platform/error.h"

namespace agent_main {

platform::Result<void> SetUpAgentLog();   // agent.log, agent.wf.log
platform::Result<void> SetUpWorkerLog();  // worker.log.wf, worker.log

}  // namespace agent_main
