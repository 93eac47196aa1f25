#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/task_info.h"
#include "common/task_manager.h"
#include "common/task_records.h"
#include "common/transfer_task.h"
#include "platform/error.h"
#include "platform/rpc/call_context.h"

namespace common {

// The path a worker's CONNECT names to open the task RPC stream.
inline constexpr std::string_view TaskRPCPath = "/_taskRPC_";
// The error text of a call whose SecurityToken is not the agent's.
inline constexpr std::string_view kInvalidToken = "invalid token";

// Whether the task service answered a call by refusing its token. The reply carries the
// refusal as its error text alone, so this is the one place that reads that text.
bool TokenRefused(const platform::Error& error);

// The task RPC service "TaskServer": workers pull tasks, report results and renew leases.
// Each call may run on its own thread; all shared state lives in the task pool. A call that
// shows the caller to be a worker (the token, or a task it holds) has its connection kept
// at the connection cap.
class TaskServer {
 public:
  TaskServer(std::string security_token, TaskManager& task_manager);

  // Hands out up to TaskNum tasks (at least one) to a worker holding the security token, as
  // many as one reply can carry and the worker can read. Tasks whose reply cannot reach the
  // worker are not leased, or are given back as soon as that shows; a task whose record no
  // reply can carry, or whose result could not reach the agent, fails at once.
  platform::Result<void> GetTask(const GetTaskRequest& request, GetTaskResponse& reply,
                                               platform::rpc::CallContext& call) const;
  // Answers whether the caller holds the security token, and hands out nothing: a worker
  // asks first on each new connection, so a refused token ends its start-up, and its
  // connection is kept at the cap however long its first fetch waits.
  platform::Result<void> CheckToken(const CheckTokenRequest& request, CheckTokenResponse& reply,
                                    platform::rpc::CallContext& call) const;
  // Applies a worker's result; pool refusals travel in Code and ErrMsg.
  platform::Result<void> NotifyTask(const CompleteTaskRequest& request, CompleteTaskResponse& reply,
                                                  platform::rpc::CallContext& call) const;
  platform::Result<void> RenewTask(const RenewTaskRequest& request, RenewTaskResponse& reply,
                                                 platform::rpc::CallContext& call) const;

 private:
  bool holdsToken(const std::string& token) const;

  const std::string securityToken_;
  TaskManager& taskManager_;
};

// The bytes of error text that a result (the NotifyTask request) with the other fields of
// `result` has room for within the agent's request limit, whatever its message id; 0 when
// there is none.
size_t ErrInfoRoom(const CompleteTaskRequest& result);

// The destination object name of a URL list line: its fourth field query-unescaped when
// the line has exactly four fields, else (or when unescaping fails) empty text.
std::string FindDstObjectNameForHttp(const std::vector<std::string>& fields);

}  // namespace common
