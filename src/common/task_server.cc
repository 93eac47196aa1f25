#include "common/task_server.h"

#include <algorithm>

#include "platform/query_escape.h"
#include "platform/rpc/limits.h"
#include "platform/rpc/message_scanner.h"
#include "platform/rpc/record.h"
#include "utils/crypto_util/constant_time.h"

namespace common {
namespace {

// What a reply holds besides its tasks' records: the message's header, the record's map
// with its two keys, the list's header and Code.
constexpr size_t kReplyFrameBytes = 64;
constexpr size_t kReplyFrameValues = 16;

// How many tasks one reply can carry, whatever their size: a worker reads at most
// kReplyLimits.max_objects values of a reply and decodes at most kMaxDecodedBytes of its
// record, and each task is a map of all its fields that decodes into a TaskInfo besides
// its bytes. A reply past either would reach the worker and still be lost.
int64_t MaxTasksPerReply() {
  static const int64_t most = [] {
    platform::rpc::MessageScanner values(platform::rpc::kReplyLimits);
    (void)values.Scan(platform::rpc::EncodeRecord(TaskInfo{}));
    const size_t by_values = (platform::rpc::kReplyLimits.max_objects - kReplyFrameValues) / values.objects();
    const size_t by_memory = (platform::rpc::kMaxDecodedBytes - platform::rpc::kMaxMessageBytes) / sizeof(TaskInfo);
    return static_cast<int64_t>(std::min(by_values, by_memory));
  }();
  return most;
}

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
  uint64_t hand_out = 0;
  reply.Tasks = taskManager_.GetTask(std::clamp<int64_t>(request.TaskNum, 1, MaxTasksPerReply()),
                                     platform::rpc::kMaxMessageBytes - kReplyFrameBytes, hand_out);
  if (reply.Tasks.empty()) return {};
  std::vector<std::string> ids;
  ids.reserve(reply.Tasks.size());
  for (const TaskInfo& task : reply.Tasks) ids.push_back(task.TaskID);
  call.OnUndelivered([&manager = taskManager_, hand_out, ids = std::move(ids)] { manager.GiveBack(hand_out, ids); });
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
