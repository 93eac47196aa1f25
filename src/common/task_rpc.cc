/*
 * Binds each of the four TaskServer methods to its RPC name, all on the one `service`, whose
 * address the server is given.
 */
#include "common/task_rpc.h"

namespace common {

void RegisterTaskServer(platform::rpc::Server& server, const TaskServer& service) {
  server.Register("TaskServer.GetTask", &service, &TaskServer::GetTask);
  server.Register("TaskServer.CheckToken", &service, &TaskServer::CheckToken);
  server.Register("TaskServer.NotifyTask", &service, &TaskServer::NotifyTask);
  server.Register("TaskServer.RenewTask", &service, &TaskServer::RenewTask);
}

}  // namespace common
