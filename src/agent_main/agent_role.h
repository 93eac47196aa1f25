#pragma once

#include "platform/error.h"

namespace agent_main {

// The agent role's process-wide objects: the slice-download client, the task pool with its
// total quota and one quota per BucketFlowControl entry, the migration tracker, which
// registers with the master (a failed or refused registration is the error), and the
// dispatcher of its generation and update loops, which has the tracker list local
// file-system migrations.
platform::Result<void> StaticVarInit();

// Starts the agent role in its order: log set-up, StaticVarInit, the task pool's check
// loop, the generation and update loops, then the task service. A failed step prints its
// message and ends the process.
void StartAgentRole();

// Ends the agent's part: both loops stop, the master gets the quit request, the local slice
// files go, and the task pool's check loop stops.
void StopAgentRole();

}  // namespace agent_main
