#pragma once

#include "platform/error.h"

namespace agent_main {

// Serves the task RPC service "TaskServer" of the process's task pool, guarded by
// [Agent] SecurityToken, at the task RPC path on every interface at RPCServerListenPort,
// from threads of its own for the life of the process. Fails with "start task error:%s".
platform::Result<void> StartTaskServer();

}  // namespace agent_main
