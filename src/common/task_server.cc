#include "common/task_server.h"

#include <algorithm>

#include "platform/query_escape.h"
#include "utils/crypto_util/constant_time.h"

namespace common {

TaskServer::TaskServer(std::string security_token, TaskManager& task_manager)
    : securityToken_(std::move(security_token)), taskManager_(task_manager) {}

platform::Result<void> TaskServer::GetTask(const GetTaskRequest& request, GetTaskResponse& reply) const {
  if (!crypto_util::ConstantTimeEquals(request.SecurityToken, securityToken_)) return platform::Fail("invalid token");
  reply.Tasks = taskManager_.GetTask(std::max<int64_t>(request.TaskNum, 1));
  reply.Code = 0;
  return {};
}

platform::Result<void> TaskServer::NotifyTask(const CompleteTaskRequest& request, CompleteTaskResponse& reply) const {
  CodedResult result = taskManager_.CompleteTask(request);
  reply.Code = result.code;
  reply.ErrMsg = std::move(result.message);
  return {};
}

platform::Result<void> TaskServer::RenewTask(const RenewTaskRequest& request, RenewTaskResponse& reply) const {
  CodedResult result = taskManager_.RenewTask(request.TaskType, request.TaskID);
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
