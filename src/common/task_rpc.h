#pragma once

#include "common/task_server.h"
#include "platform/rpc/server.h"

namespace common {

// Registers "TaskServer.GetTask", "TaskServer.CheckToken", "TaskServer.NotifyTask" and
// "TaskServer.RenewTask" of `service`, which must outlive the server. Serve it with a server
// made for TaskRPCPath.
void RegisterTaskServer(platform::rpc::Server& server, const TaskServer& service);

}  // namespace common
