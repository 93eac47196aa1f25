/*
 * Asks the server, through agentClient_, for temporary upload credentials for one file of a
 * migration task and returns the bucket name with the access key, secret key and session token.
 * The request body is the JSON of the file's base name, the expiration and the task ID. A failure
 * in building that body or in the call is logged with the task ID and returned unchanged.
 */
#include <utility>

#include "agent/fs_list.h"
#include "agent/generator.h"
#include "agent/json_record.h"
#include "logging/agentlog/log.h"
#include "nuv-sdk/nuv/body.h"

namespace agent {
namespace {

using agentlog::log::Logger;

// One hour, in seconds, sent as the credentials' requested lifetime.
constexpr int64_t kUploadSTSExpirationSeconds = 3600;

}  // namespace

platform::Result<TemporaryUploadSTS> AgentGenerator::generateTemporarySTSAndBucketName(const MigrationTaskInfo& record,
                                                                                      const std::string& baseFileName) {
  const std::string& id = record.TaskID;
  auto body = nuv::NewBodyFromBytes(MarshalJson(AgentGetUploadSTSReq{baseFileName, kUploadSTSExpirationSeconds, id}));
  if (!body) {
    Logger.Error("[task:%s] agent get STS request body convert to string err: %s", id, body.error().Message());
    return platform::Fail(body.error());
  }
  auto answer = agentClient_->agentGetUploadSTS(*body);
  if (!answer) {
    Logger.Error("[task:%s] query server for agent STS err: %s", id, answer.error().Message());
    return platform::Fail(answer.error());
  }
  // The secret key and the session token never reach a log line.
  Logger.Info("[task:%s] fs task get STS info success, bucket: %s, ak: %s", id, answer->BucketName, answer->Ak);
  // The answer is not used again, so its strings are moved into the result rather than copied.
  return TemporaryUploadSTS{std::move(answer->BucketName), std::move(answer->Ak), std::move(answer->Sk),
                            std::move(answer->SessionToken)};
}

}  // namespace agent
