#pragma once

#include "platform/error.h"

namespace agent_main {

// The agent role's process-wide objects: the task pool with its total quota and one quota
// per BucketFlowControl entry.
[[nodiscard]] platform::Result<void> StaticVarInit();

// Starts the agent role in its order: log set-up, StaticVarInit, the task pool's check
// loop, then the task service. A failed step prints its message and ends the process.
void StartAgentRole();

// Ends the agent's part: the task pool's check loop stops.
void StopAgentRole();

}  // namespace agent_main
