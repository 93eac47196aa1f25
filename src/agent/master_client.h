#pragma once

// The client of the migration master: six signed actions on one request path, each with a
// JSON body and a JSON answer. The client does not look at "statusCode"; callers do.

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>

#include "agent/master_records.h"
#include "nuv-sdk/nuv/body.h"
#include "nuv-sdk/nuv/nuv_client.h"
#include "nuv-sdk/services/yot/api/yot_context.h"
#include "platform/error.h"

namespace agent {

// "nuv-sdk-core/1.2.1/<compiler version>/linux/amd64": the User-Agent of every master request.
extern const std::string DefaultUserAgent;

// Every master request addresses the endpoint itself: no bucket, path unchanged.
inline const nuv::yot::api::YotContext DefaultContext{};

struct AgentClientConfiguration {
  std::string Ak;
  std::string Sk;
  std::string Endpoint;
  bool RedirectDisabled = false;
  bool PathStyleEnable = false;
  std::string Path;  // [Server] Path; empty: "/v1/agent"
};

// A request client of the platform that signs, retries and routes the master's requests like
// object-storage requests without a bucket. Shared by every agent thread; it keeps no
// per-request state. Each action sends to the master's request path; a body is the JSON document
// of the action's request record, made with nuv::NewBodyFromBytes(MarshalJson(record)).
// Transport and client errors come back unchanged, a status of 400 or more as the service
// error, an answer that does not decode as its decoding error.
class AgentClient : public nuv::NuvClient {
 public:
  AgentClient(std::shared_ptr<nuv::NuvClientConfiguration> config, std::shared_ptr<nuv::auth::Signer> signer,
              std::string path);

  // POST ?initialization with an AgentInitializationConfig.
  platform::Result<AgentInitResBody> agentInitialization(const nuv::Body& body);
  // GET ?listTask&agentToken=<token>, without body.
  platform::Result<AgentListTaskResBody> agentListTask(const std::string& agentToken);
  // PUT ?update with an AgentUpdateReqConfig.
  platform::Result<AgentUpdateResBody> agentUpdataTask(const nuv::Body& body);
  // POST ?fsNotify with an AgentFileSystemNotify.
  platform::Result<AgentFileSystemNotifyResBody> agentFileSystemNotify(const nuv::Body& body);
  // PUT ?quit with an AgentQuitReqConfig; the answer is not read.
  platform::Result<void> agentQuitTask(const nuv::Body& body);
  // POST ?getUploadSTS with an AgentGetUploadSTSReq.
  platform::Result<AgentGetUploadSTSRes> agentGetUploadSTS(const nuv::Body& body);

  // The same master, for a process that is stopping: an attempt ends within `limit` (whole
  // seconds, at least one) and only a failure that came at once is tried again, so the last
  // report and the quit request cannot hold the stop up for the minutes an ordinary request
  // may take. Make one per request: the retry window starts with the client.
  std::shared_ptr<AgentClient> WithStopLimits(std::chrono::milliseconds limit) const;
  // Nothing of a request of this client goes out any more: one in flight ends with the answer
  // it gets, without a retry (the transport's resend on a fresh connection and a followed
  // redirect included), and a pause before a retry ends at once. Clients made with
  // WithStopLimits are not closed with it.
  void Close() { stop_.request_stop(); }

 private:
  template <class Answer>
  platform::Result<Answer> call(const char* method, const char* action, const nuv::Body* body,
                                const std::string* agentToken);

  const std::string path_;
  std::stop_source stop_;
};

// Fails with "accessKeyId should not be empty" or "secretKey should not be empty".
platform::Result<std::shared_ptr<AgentClient>> NewClientWithConfig(const AgentClientConfiguration& config);
// The client of the master at endpoint and path ([Server] Host and Path; an empty path is
// "/v1/agent"); master requests follow redirects.
platform::Result<std::shared_ptr<AgentClient>> NewAgentClient(const std::string& ak, const std::string& sk,
                                                                            const std::string& endpoint,
                                                                            const std::string& path);

}  // namespace agent
