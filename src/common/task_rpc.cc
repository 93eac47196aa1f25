#include "common/task_rpc.h"

namespace common {

void RegisterTaskServer(platform::rpc::Server& server, const TaskServer& service) {
  server.Register("TaskServer.GetTask", &service, &TaskServer::GetTask);
  server.Register("TaskServer.NotifyTask", &service, &TaskServer::NotifyTask);
  server.Register("TaskServer.RenewTask", &service, &TaskServer::RenewTask);
  // Only GetTask asks for the token: a connection that passed it is a worker's.
  server.TrustCallersOf("TaskServer.GetTask");
}

}  // namespace common
