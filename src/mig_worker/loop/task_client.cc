#include "mig_worker/loop/task_client.h"

#include <charconv>
#include <string_view>
#include <utility>

#include "common/task_server.h"
#include "logging/workerlog/log.h"
#include "platform/rpc/limits.h"
#include "platform/rpc/peer_echo.h"

namespace worker {

namespace {

struct HostPort {
  std::string host;
  int port = 0;
};

// "host:port" or "[v6 address]:port".
platform::Result<HostPort> SplitHostPort(const std::string& addr) {
  const size_t colon = addr.rfind(':');
  if (colon == std::string::npos) return platform::Fail("address " + addr + ": missing port in address");
  std::string host = addr.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string_view port_text = std::string_view(addr).substr(colon + 1);
  int port = 0;
  const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port <= 0 || port > 65535) {
    return platform::Fail("address " + addr + ": invalid port");
  }
  return HostPort{std::move(host), port};
}

// A reply Code other than 0 is the pool's refusal, carried in ErrMsg.
template <class Reply>
platform::Result<void> RefusalOf(const Reply& reply) {
  if (reply.Code != 0) return platform::Fail(reply.ErrMsg);
  return {};
}

// An error text long enough to push a report past the agent's request limit is cut: the
// report then still arrives, with the start of the text.
constexpr size_t kMaxErrInfoBytes = platform::rpc::kMaxRequestBytes / 4;

}  // namespace

platform::Result<std::shared_ptr<platform::rpc::Client>> DialTaskService(const std::string& addr) {
  auto target = SplitHostPort(addr);
  if (!target) return platform::Fail(target.error());
  auto client = platform::rpc::Client::Dial(target->host, target->port, common::TaskRPCPath);
  if (!client) return platform::Fail(client.error());
  return std::shared_ptr<platform::rpc::Client>(std::move(*client));
}

platform::Result<std::unique_ptr<MigrationClient>> NewMigrationClient(const std::string& addr,
                                                                      WorkerIdentity identity) {
  auto connection = DialTaskService(addr);
  if (!connection) {
    workerlog::log::Logger.Error("rpc dailing err: %s", connection.error().Message());
    return platform::Fail(connection.error());
  }
  return std::unique_ptr<MigrationClient>(
      std::make_unique<MigrationClientImp>(addr, std::move(identity), std::move(*connection)));
}

MigrationClientImp::MigrationClientImp(std::string addr, WorkerIdentity identity,
                                       std::shared_ptr<platform::rpc::Client> rpcClient)
    : addr_(std::move(addr)), identity_(std::move(identity)), rpcClient_(std::move(rpcClient)) {}

MigrationClientImp::~MigrationClientImp() {
  if (auto current = rpcClient_.load()) current->Close();
}

std::vector<common::TaskInfo> MigrationClientImp::getTask(int64_t taskNum) {
  const common::GetTaskRequest request{
      .TaskNum = taskNum, .SecurityToken = identity_.SecurityToken, .ClientIP = identity_.ClientIP};
  common::GetTaskResponse reply;
  auto called = rpcClient_.load()->Call("TaskServer.GetTask", request, reply);
  if (called) return std::move(reply.Tasks);
  if (called.error().Message() == platform::rpc::kConnectionShutDown) {
    reconnect();
  } else {
    workerlog::log::Logger.Error("getTask error: %s", called.error().Message());
  }
  return {};
}

void MigrationClientImp::reconnect() {
  auto fresh = DialTaskService(addr_);
  if (!fresh) {
    workerlog::log::Logger.Error("getTask error: %s", fresh.error().Message());
    return;
  }
  if (auto old = rpcClient_.exchange(std::move(*fresh))) old->Close();
  workerlog::log::Logger.Info("RPC client reconnect");
}

platform::Result<void> MigrationClientImp::notifyTask(const common::CompleteTaskRequest& request,
                                                      common::CompleteTaskResponse& reply) {
  const common::CompleteTaskRequest* sent = &request;
  common::CompleteTaskRequest cut;
  if (request.ErrInfo.size() > kMaxErrInfoBytes) {
    cut = request;
    cut.ErrInfo = platform::rpc::CutText(request.ErrInfo, kMaxErrInfoBytes);
    sent = &cut;
  }
  if (auto called = rpcClient_.load()->Call("TaskServer.NotifyTask", *sent, reply); !called) return called;
  return RefusalOf(reply);
}

platform::Result<void> MigrationClientImp::renewTask(common::TaskType /*taskType: 0 is the only type*/,
                                                     const std::string& taskID) {
  const common::RenewTaskRequest request{.TaskType = common::MigrationTaskType, .TaskID = taskID};
  common::RenewTaskResponse reply;
  if (auto called = rpcClient_.load()->Call("TaskServer.RenewTask", request, reply); !called) return called;
  return RefusalOf(reply);
}

}  // namespace worker
