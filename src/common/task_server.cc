#include "common/task_server.h"

#include <algorithm>

#include "platform/query_escape.h"
#include "utils/crypto_util/constant_time.h"

namespace common {
namespace {

// A caller that named a task it holds got that name from a GetTask with the token.
void TrustHolderOf(const CodedResult& result, platform::rpc::CallContext& call) {
  if (result.ok()) (void)call.Trust();
}

}  // namespace

TaskServer::TaskServer(std::string security_token, TaskManager& task_manager)
    : securityToken_(std::move(security_token)), taskManager_(task_manager) {}

platform::Result<void> TaskServer::GetTask(const GetTaskRequest& request, GetTaskResponse& reply,
                                           platform::rpc::CallContext& call) const {
  if (!crypto_util::ConstantTimeEquals(request.SecurityToken, securityToken_)) return platform::Fail("invalid token");
  reply.Code = 0;
  // Trusted before anything is leased, so the connection cannot be closed for room while
  // the tasks are on their way; one that has ended already would take them nowhere.
  if (!call.Trust()) return {};
  reply.Tasks = taskManager_.GetTask(std::max<int64_t>(request.TaskNum, 1));
  return {};
}

platform::Result<void> TaskServer::NotifyTask(const CompleteTaskRequest& request, CompleteTaskResponse& reply,
                                              platform::rpc::CallContext& call) const {
  CodedResult result = taskManager_.CompleteTask(request);
  TrustHolderOf(result, call);
  reply.Code = result.code;
  reply.ErrMsg = std::move(result.message);
  return {};
}

platform::Result<void> TaskServer::RenewTask(const RenewTaskRequest& request, RenewTaskResponse& reply,
                                             platform::rpc::CallContext& call) const {
  CodedResult result = taskManager_.RenewTask(request.TaskType, request.TaskID);
  TrustHolderOf(result, call);
  reply.Code = result.code;
  reply.ErrMsg = std::move(result.message);
  return {};
}

std::string FindDstObjectNameForHttp(const std::vector<std::string>& fields) {
  if (fields.size() != 4) return "";
  auto name = platform::QueryUnescape(fields[3]);
  return name ? *name : "";
}

}  // namespace common
