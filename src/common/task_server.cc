#include "common/task_server.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/query_escape.h"
#include "platform/rpc/limits.h"
#include "platform/rpc/message.h"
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

// What a result must find room for besides its transfer id: a worker's address as long as
// an IPv6 address with a zone, and the start of its error text.
constexpr size_t kResultClientIPBytes = 64;
constexpr size_t kResultErrInfoBytes = 1024;

// The longest transfer id whose result reaches the agent, and so its renewals too, which
// carry less: a task with a longer one would be copied on every hand-out and never counted.
size_t MaxResultTaskIDBytes() {
  static const size_t most = [] {
    const CompleteTaskRequest result{.TaskType = INT32_MIN,
                                     .TaskID = "",
                                     .RetCode = INT32_MIN,
                                     .ErrInfo = "",
                                     .ClientIP = std::string(kResultClientIPBytes, '0'),
                                     .ObjectSize = INT64_MIN};
    // A transfer id takes its bytes and at most two more of str header than none.
    const size_t room = ErrInfoRoom(result);
    return room > kResultErrInfoBytes + 2 ? room - kResultErrInfoBytes - 2 : 0;
  }();
  return most;
}

// The message header of a str of `bytes` bytes.
size_t StrHeaderBytes(size_t bytes) { return bytes < 32 ? 1 : bytes < 256 ? 2 : bytes <= UINT16_MAX ? 3 : 5; }

// A caller that named a task it holds got that name from a GetTask with the token.
void TrustHolderOf(const CodedResult& result, platform::rpc::CallContext& call, platform::rpc::Standing standing) {
  if (result.ok()) (void)call.Trust(standing);
}

}  // namespace

bool TokenRefused(const platform::Error& error) {
  return error.kind() == platform::Error::Kind::kPeer && error.Message() == kInvalidToken;
}

TaskServer::TaskServer(std::string security_token, TaskManager& task_manager)
    : securityToken_(std::move(security_token)), taskManager_(task_manager) {}

platform::Result<void> TaskServer::GetTask(const GetTaskRequest& request, GetTaskResponse& reply,
                                           platform::rpc::CallContext& call) const {
  if (!holdsToken(request.SecurityToken)) return platform::Fail(std::string(kInvalidToken));
  reply.Code = 0;
  // Trusted before anything is leased, so the connection cannot be closed for room while
  // the tasks are on their way; one that has ended already would take them nowhere.
  if (!call.Trust(platform::rpc::Standing::kTrusted)) return {};
  uint64_t hand_out = 0;
  reply.Tasks = taskManager_.GetTask(std::clamp<int64_t>(request.TaskNum, 1, MaxTasksPerReply()),
                                     {.max_record_bytes = platform::rpc::kMaxMessageBytes - kReplyFrameBytes,
                                      .max_task_id_bytes = MaxResultTaskIDBytes()},
                                     hand_out);
  if (reply.Tasks.empty()) return {};
  (void)call.Trust(platform::rpc::Standing::kHoldsWork);
  std::vector<std::string> ids;
  ids.reserve(reply.Tasks.size());
  for (const TaskInfo& task : reply.Tasks) ids.push_back(task.TaskID);
  call.OnUndelivered([&manager = taskManager_, hand_out, ids = std::move(ids)] { manager.GiveBack(hand_out, ids); });
  return {};
}

platform::Result<void> TaskServer::CheckToken(const CheckTokenRequest& request, CheckTokenResponse& reply,
                                              platform::rpc::CallContext& call) const {
  if (!holdsToken(request.SecurityToken)) return platform::Fail(std::string(kInvalidToken));
  reply.Code = 0;
  (void)call.Trust(platform::rpc::Standing::kTrusted);
  return {};
}

bool TaskServer::holdsToken(const std::string& token) const {
  return crypto_util::ConstantTimeEquals(token, securityToken_);
}

platform::Result<void> TaskServer::NotifyTask(const CompleteTaskRequest& request, CompleteTaskResponse& reply,
                                              platform::rpc::CallContext& call) const {
  CodedResult result = taskManager_.CompleteTask(request);
  TrustHolderOf(result, call, platform::rpc::Standing::kTrusted);
  reply.Code = result.code;
  reply.ErrMsg = std::move(result.message);
  return {};
}

platform::Result<void> TaskServer::RenewTask(const RenewTaskRequest& request, RenewTaskResponse& reply,
                                             platform::rpc::CallContext& call) const {
  CodedResult result = taskManager_.RenewTask(request.TaskType, request.TaskID);
  TrustHolderOf(result, call, platform::rpc::Standing::kHoldsWork);
  reply.Code = result.code;
  reply.ErrMsg = std::move(result.message);
  return {};
}

size_t ErrInfoRoom(const CompleteTaskRequest& result) {
  static const size_t frame = platform::rpc::EncodeRequest(UINT32_MAX, "TaskServer.NotifyTask", "").size();
  // Everything but the error text, whose str header is counted at its largest under the
  // limit.
  const size_t others = frame + platform::rpc::EncodedSize(result) - result.ErrInfo.size() -
                        StrHeaderBytes(result.ErrInfo.size()) + StrHeaderBytes(UINT16_MAX);
  return others < platform::rpc::kMaxRequestBytes ? platform::rpc::kMaxRequestBytes - others : 0;
}

std::string FindDstObjectNameForHttp(const std::vector<std::string>& fields) {
  if (fields.size() != 4) return "";
  auto name = platform::QueryUnescape(fields[3]);
  return name ? *name : "";
}

}  // namespace common
