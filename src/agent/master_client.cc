/*
 * Sends the agent's master actions through one templated request path and builds the clients that
 * carry them. Each action method picks an HTTP method, an action query parameter and an optional
 * body or token. call() sends the request with the platform client's signing and retry, then
 * decodes the JSON answer into the action's record. NewClientWithConfig checks the keys and builds
 * the base configuration. WithStopLimits copies that configuration into a short-lived client whose
 * retries end at a fixed deadline. The stop token bound in the constructor is shared by every
 * request of one client, so Close ends them all together.
 */
#include "agent/master_client.h"

#include <algorithm>

#include "agent/config.h"
#include "nuv-sdk/http/client.h"
#include "nuv-sdk/nuv/nuv_request.h"
#include "nuv-sdk/nuv/nuv_response.h"
#include "nuv-sdk/services/yot/api/send.h"

namespace agent {

// Built once at static initialization: __VERSION__ is the compiler's version string, set between
// the fixed SDK part and the platform part.
const std::string DefaultUserAgent = std::string("nuv-sdk-core/1.2.1/gcc") + __VERSION__ + "/linux/amd64";

namespace {

constexpr char kJsonContentType[] = "application/json;charset=utf-8";

// The answer type of an action whose body is not decoded; call() closes that body instead of
// reading it.
struct NoAnswer {};

// Retries as `inner` does while the retry would go out before `until`: later, a failure stands.
class RetryUntil final : public nuv::RetryPolicy {
 public:
  using Clock = std::chrono::steady_clock;

  RetryUntil(std::shared_ptr<nuv::RetryPolicy> inner, Clock::time_point until)
      : inner_(std::move(inner)), until_(until) {}

  std::chrono::milliseconds GetDelayBeforeNextRetryInMillis(const platform::Error* err, int attempts) const override {
    return inner_->GetDelayBeforeNextRetryInMillis(err, attempts);
  }
  // Both tests must pass, and the deadline is checked first. Example: with a 300 ms delay from
  // inner and a 500 ms window, a failure 100 ms after the client was made may retry (100 + 300 <
  // 500). One at 250 ms may not (550 ≥ 500), whatever inner allows.
  bool ShouldRetry(const platform::Error* err, int attempts) const override {
    return Clock::now() + GetDelayBeforeNextRetryInMillis(err, attempts) < until_ && inner_->ShouldRetry(err, attempts);
  }
  std::string String() const override { return inner_->String(); }

 private:
  std::shared_ptr<nuv::RetryPolicy> inner_;
  Clock::time_point until_;
};

}  // namespace

AgentClient::AgentClient(std::shared_ptr<nuv::NuvClientConfiguration> config,
                         std::shared_ptr<nuv::auth::Signer> signer, std::string path)
    : nuv::NuvClient(std::move(config), std::move(signer)), path_(std::move(path)) {
  // Binds this client's own stop token to the base client, so Close reaches every request it
  // sends; a client made by WithStopLimits has its own stop source.
  SetStop(stop_.get_token());
}

template <class Answer>
platform::Result<Answer> AgentClient::call(const char* method, const char* action, const nuv::Body* body,
                                           const std::string* agentToken) {
  nuv::NuvRequest request;
  request.SetUri(path_);
  request.SetMethod(method);
  // The action travels as a query parameter with an empty value, as in ?listTask; a token, when
  // given, goes as a second parameter.
  request.SetParam(action, "");
  if (agentToken != nullptr) request.SetParam("agentToken", *agentToken);
  if (body != nullptr) {
    // The JSON content type goes only with a body, so listTask's GET carries none.
    request.SetHeader("Content-Type", kJsonContentType);
    request.SetBody(*body);
  }
  nuv::NuvResponse response;
  // A transport failure or a service status of 400 or more comes back as the error the send
  // produced.
  if (auto sent = nuv::yot::api::SendRequest(*this, request, response, DefaultContext); !sent) {
    return platform::Fail(sent.error());
  }
  // Chosen at compile time: for NoAnswer the body stream, if any, is closed unread; any other
  // answer is parsed and decoded.
  if constexpr (std::is_same_v<Answer, NoAnswer>) {
    if (auto* stream = response.Body()) stream->Close();
    return NoAnswer{};
  } else {
    auto document = response.ReadJsonBody();
    if (!document) return platform::Fail(document.error());
    Answer answer;
    // A decoding failure fails the whole call even after a good status; the answer's statusCode is
    // left to the caller.
    if (auto decoded = UnmarshalJson(*document, answer); !decoded) return platform::Fail(decoded.error());
    return answer;
  }
}

platform::Result<AgentInitResBody> AgentClient::agentInitialization(const nuv::Body& body) {
  return call<AgentInitResBody>("POST", "initialization", &body, nullptr);
}

platform::Result<AgentListTaskResBody> AgentClient::agentListTask(const std::string& agentToken) {
  return call<AgentListTaskResBody>("GET", "listTask", nullptr, &agentToken);
}

platform::Result<AgentUpdateResBody> AgentClient::agentUpdataTask(const nuv::Body& body) {
  return call<AgentUpdateResBody>("PUT", "update", &body, nullptr);
}

platform::Result<AgentFileSystemNotifyResBody> AgentClient::agentFileSystemNotify(const nuv::Body& body) {
  return call<AgentFileSystemNotifyResBody>("POST", "fsNotify", &body, nullptr);
}

platform::Result<void> AgentClient::agentQuitTask(const nuv::Body& body) {
  // Drops the NoAnswer value and keeps only success or the error.
  auto sent = call<NoAnswer>("PUT", "quit", &body, nullptr);
  if (!sent) return platform::Fail(sent.error());
  return {};
}

platform::Result<AgentGetUploadSTSRes> AgentClient::agentGetUploadSTS(const nuv::Body& body) {
  return call<AgentGetUploadSTSRes>("POST", "getUploadSTS", &body, nullptr);
}

std::shared_ptr<AgentClient> AgentClient::WithStopLimits(std::chrono::milliseconds limit) const {
  // A pooled connection the master closed meanwhile fails at once: one retry, within the limit.
  constexpr int kRetries = 1;
  constexpr int64_t kRetryPauseMillis = 300;
  // Attempts are bounded in whole seconds.
  const auto attempt = std::max<std::chrono::seconds>(std::chrono::duration_cast<std::chrono::seconds>(limit),
                                                      std::chrono::seconds(1));
  // Only a failure that came at once is tried again, so the request ends within about the limit.
  constexpr auto kRetryWindow = std::chrono::milliseconds(500);
  // The base configuration is copied, so the retry and timeout set below leave the shared client
  // unchanged.
  auto config = std::make_shared<nuv::NuvClientConfiguration>(*GetNuvClientConfig());
  // The deadline is fixed here, when the client is made, not when its request goes out, so make
  // the client just before the request.
  config->Retry = std::make_shared<RetryUntil>(
      nuv::NewBackOffRetryPolicy(kRetries, kRetryPauseMillis, kRetryPauseMillis),
      RetryUntil::Clock::now() + kRetryWindow);
  // Whole seconds, at least one: a limit of 2500 ms gives 2 s, and 400 ms gives 1 s.
  config->ConnectionTimeoutInMillis = std::chrono::duration_cast<std::chrono::milliseconds>(attempt).count();
  return std::make_shared<AgentClient>(std::move(config), GetSigner(), path_);
}

platform::Result<std::shared_ptr<AgentClient>> NewClientWithConfig(const AgentClientConfiguration& config) {
  // Checked in this order, so with both keys empty the error names the access key id.
  if (config.Ak.empty()) return platform::Fail("accessKeyId should not be empty");
  if (config.Sk.empty()) return platform::Fail("secretKey should not be empty");
  auto credentials = nuv::auth::NewNuvCredentials(config.Ak, config.Sk);
  if (!credentials) return platform::Fail(credentials.error());

  auto nuvConfig = std::make_shared<nuv::NuvClientConfiguration>();
  nuvConfig->Endpoint = config.Endpoint;
  nuvConfig->Region = "bj";
  nuvConfig->UserAgent = DefaultUserAgent;
  nuvConfig->Credentials = std::make_shared<nuv::auth::NuvCredentials>(std::move(*credentials));
  nuvConfig->SignOption = nuv::auth::SignOptions{nuv::auth::DEFAULT_HEADERS_TO_SIGN, 0,
                                                 nuv::auth::DEFAULT_EXPIRE_SECONDS};
  nuvConfig->Retry = nuv::DEFAULT_RETRY_POLICY;
  nuvConfig->ConnectionTimeoutInMillis = nuv::DEFAULT_CONNECTION_TIMEOUT_IN_MILLIS;
  nuvConfig->CnameEnabled = false;
  nuvConfig->RedirectDisabled = config.RedirectDisabled;

  // Making a client also initializes the shared HTTP transport with the redirect setting.
  nuv::http::InitClient(nuv::http::ClientConfig{config.RedirectDisabled});
  return std::make_shared<AgentClient>(std::move(nuvConfig), std::make_shared<nuv::auth::NuvV1Signer>(),
                                       config.Path.empty() ? std::string(kDefaultMasterPath) : config.Path);
}

platform::Result<std::shared_ptr<AgentClient>> NewAgentClient(const std::string& ak, const std::string& sk,
                                                              const std::string& endpoint, const std::string& path) {
  // Redirects stay enabled and path style off; an empty path becomes the default master path in
  // NewClientWithConfig.
  return NewClientWithConfig(AgentClientConfiguration{ak, sk, endpoint, false, false, path});
}

}  // namespace agent
