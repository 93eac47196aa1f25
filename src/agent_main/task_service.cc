#include "agent_main/task_service.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "agent/config.h"
#include "common/task_rpc.h"
#include "common/task_server.h"
#include "logging/agentlog/log.h"
#include "platform/rpc/server.h"
#include "platform/sprintf.h"

namespace agent_main {
namespace {

// A trusted connection may make room at the cap once it has been idle four times as long as
// a worker of this configuration waits between its calls, and two minutes at least.
platform::rpc::ServerLimits TaskServiceLimits(const agent::WorkerCfg& worker) {
  using std::chrono::milliseconds;
  constexpr int64_t kDayMillis = int64_t{86'400'000};  // no wait counts for longer
  const milliseconds renewals(std::clamp<int64_t>(worker.RenewTaskInterval, 0, kDayMillis / 1000) * 1000);
  const milliseconds fetches(std::clamp<int64_t>(worker.RPCFreeRequestInterval, 0, kDayMillis));
  platform::rpc::ServerLimits limits;
  limits.idle_timeout = std::max({limits.idle_timeout, 4 * renewals, 4 * fetches});
  return limits;
}

}  // namespace

platform::Result<void> StartTaskServer() {
  const int64_t port = agent::Cfg.Agent.RPCServerListenPort;
  if (port < 0 || port > 65535) {
    return platform::Fail(platform::Sprintf("start task error:listen tcp :%d: invalid port", port));
  }
  // Both live until the process exits: workers may call until the last moment.
  auto* service = new common::TaskServer(agent::Cfg.Agent.SecurityToken, *common::DefaultTaskManager());
  auto* server = new platform::rpc::Server(std::string(common::TaskRPCPath), TaskServiceLimits(agent::Cfg.Worker));
  common::RegisterTaskServer(*server, *service);
  server->SetLog([](const std::string& text) { agentlog::log::Logger.Error("%s", text); });
  if (auto listening = server->Listen("", static_cast<int>(port)); !listening) {
    return platform::Fail(platform::Sprintf("start task error:%s", listening.error().Message()));
  }
  return {};
}

}  // namespace agent_main
