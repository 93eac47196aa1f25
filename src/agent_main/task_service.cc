#include "agent_main/task_service.h"

#include <string>

#include "agent/config.h"
#include "common/task_rpc.h"
#include "common/task_server.h"
#include "platform/rpc/server.h"
#include "platform/sprintf.h"

namespace agent_main {

platform::Result<void> StartTaskServer() {
  const int64_t port = agent::Cfg.Agent.RPCServerListenPort;
  if (port < 0 || port > 65535) {
    return platform::Fail(platform::Sprintf("start task error:listen tcp :%d: invalid port", port));
  }
  // Both live until the process exits: workers may call until the last moment.
  auto* service = new common::TaskServer(agent::Cfg.Agent.SecurityToken, *common::DefaultTaskManager());
  auto* server = new platform::rpc::Server(std::string(common::TaskRPCPath));
  common::RegisterTaskServer(*server, *service);
  if (auto listening = server->Listen("", static_cast<int>(port)); !listening) {
    return platform::Fail(platform::Sprintf("start task error:%s", listening.error().Message()));
  }
  return {};
}

}  // namespace agent_main
