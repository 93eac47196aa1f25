#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>

#include "nuv-sdk/auth/signer.h"
#include "nuv-sdk/nuv/client_configuration.h"
#include "nuv-sdk/nuv/nuv_request.h"
#include "nuv-sdk/nuv/nuv_response.h"
#include "platform/error.h"

namespace nuv {

// What every service operation sends its requests through.
class Client {
 public:
  virtual ~Client() = default;
  virtual std::shared_ptr<NuvClientConfiguration> GetNuvClientConfig() const = 0;
  // On success response holds the answer (status below 400, body open for the caller);
  // otherwise a NuvServiceError or NuvClientError.
  virtual platform::Result<void> SendRequest(NuvRequest& request, NuvResponse& response) = 0;
  // The same with the body taken afresh from content on every attempt; the caller sets the
  // request's length to content's size.
  virtual platform::Result<void> SendRequestFromBytes(NuvRequest& request, NuvResponse& response,
                                                                    std::string_view content) = 0;
};

// Completes, signs and sends requests over the process-wide pool, retrying transport failures
// and retryable service errors with back-off. Shared by many threads.
class NuvClient : public Client {
 public:
  using SleepFunction = std::function<void(std::chrono::milliseconds)>;

  NuvClient(std::shared_ptr<NuvClientConfiguration> config, std::shared_ptr<auth::Signer> signer);

  std::shared_ptr<NuvClientConfiguration> GetNuvClientConfig() const override { return config_; }
  const std::shared_ptr<auth::Signer>& GetSigner() const { return signer_; }
  platform::Result<void> SendRequest(NuvRequest& request, NuvResponse& response) override;
  platform::Result<void> SendRequestFromBytes(NuvRequest& request, NuvResponse& response,
                                              std::string_view content) override;

  // A client like this one (signer, back-off, stop) that sends with another configuration.
  std::shared_ptr<NuvClient> WithConfig(std::shared_ptr<NuvClientConfiguration> config) const;

  // Replaces the back-off wait, for tests that let no time pass (they record the delays);
  // an empty function restores the client's own wait, which ends when the stop is requested.
  // Set before the client is shared.
  void SetSleepFunction(SleepFunction sleep) { sleep_ = std::move(sleep); }
  // The caller's stop for every request of the client: asked before each attempt, the first
  // one included, and by the transport before anything of a request goes out again. Once it
  // is requested a request fails (or, after a failed attempt, ends with that failure) instead
  // of going out, and a back-off wait ends at once; an attempt in flight ends with the answer
  // it gets. Set before the client is shared.
  void SetStop(std::stop_token stop) { stop_ = std::move(stop); }

 private:
  // Completes the request for one attempt: endpoint, limits, headers, a fresh date and signature.
  void buildHttpRequest(NuvRequest& request) const;
  // nextBody (may be null) gives the stream an attempt sends.
  platform::Result<void> send(NuvRequest& request, NuvResponse& response,
                              const std::function<platform::Result<void>(int attempt)>& prepareBody);
  // Waits `delay` before a retry, less once the stop is requested.
  void backOff(std::chrono::milliseconds delay) const;

  std::shared_ptr<NuvClientConfiguration> config_;
  std::shared_ptr<auth::Signer> signer_;
  SleepFunction sleep_;
  std::stop_token stop_;
};

std::shared_ptr<NuvClient> NewNuvClient(std::shared_ptr<NuvClientConfiguration> config,
                                        std::shared_ptr<auth::Signer> signer);

}  // namespace nuv
