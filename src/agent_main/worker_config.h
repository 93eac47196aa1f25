#pragma once

#include "agent/config.h"
#include "cfgfile/positions.h"
#include "mig_worker/config/config.h"

namespace agent_main {

// The worker's configuration record derived from agent.conf after its CheckValid: the
// [Log] keys, MaxCpus, the [Worker] keys, the task service at AgentServer:RPCServerListenPort
// and the agent's SecurityToken. The worker's own reload and address vetting stay off.
worker::Configure agentCfg2WorkerCfg(const agent::Configure& agent);

}  // namespace agent_main

namespace agent_main {

// How the worker's check names one of its fields: by the agent.conf key that fills it, where
// the file set it. `where` must outlive the result.
worker::FieldName AgentConfKeyOf(const cfgfile::Positions& where);

}  // namespace agent_main
