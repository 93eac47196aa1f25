/*
 * Builds yot clients and supplies the plumbing they share. The request-client methods forward to
 * the wrapped NuvClient, and withoutTimeLimit clones a client onto a configuration copy with the
 * timeout zeroed. The presign methods hand the configuration and signer to
 * GeneratePresignedUrlInternal with a fixed URL style. NewClientWithConfig assembles credentials,
 * configuration, signer and routing context before wrapping them.
 */
#include "nuv-sdk/services/yot/client.h"

#include "nuv-sdk/auth/credentials.h"
#include "nuv-sdk/auth/signer.h"
#include "nuv-sdk/http/client.h"
#include "nuv-sdk/services/yot/api/presign.h"
#include "nuv-sdk/services/yot/api/tables.h"

namespace nuv::yot {

Client::Client(std::shared_ptr<nuv::NuvClient> nuv, std::shared_ptr<api::YotContext> context)
    : Nuv(std::move(nuv)), YotContext(std::move(context)) {}

// Returns the pointer Nuv holds; withoutTimeLimit copies the pointee before changing it.
std::shared_ptr<NuvClientConfiguration> Client::GetNuvClientConfig() const {
  return Nuv->GetNuvClientConfig();
}

platform::Result<void> Client::SendRequest(NuvRequest& request, NuvResponse& response) {
  return Nuv->SendRequest(request, response);
}

platform::Result<void> Client::SendRequestFromBytes(NuvRequest& request, NuvResponse& response,
                                                    std::string_view content) {
  return Nuv->SendRequestFromBytes(request, response, content);
}

std::shared_ptr<Client> Client::withoutTimeLimit() const {
  // Copying the configuration value first means zeroing the timeout leaves this client's
  // configuration as it was.
  auto config = std::make_shared<NuvClientConfiguration>(*GetNuvClientConfig());
  config->ConnectionTimeoutInMillis = 0;
  // The copy gets its request client from Nuv->WithConfig and the same YotContext pointer. The
  // constructor leaves MaxParallel and MultipartSize at their defaults, so the current values are
  // copied over next.
  auto copy = std::make_shared<Client>(Nuv->WithConfig(std::move(config)), YotContext);
  copy->MaxParallel = MaxParallel;
  copy->MultipartSize = MultipartSize;
  return copy;
}

platform::Result<std::string> Client::GeneratePresignedUrl(
    const std::string& bucket, const std::string& object, int64_t expireInSeconds,
    const std::string& method, const std::map<std::string, std::string>* headers,
    const std::map<std::string, std::string>* params) const {
  // The URL style is fixed by the last argument, not taken from YotContext; the signer is
  // dereferenced, so Nuv must hold one.
  return api::GeneratePresignedUrlInternal(*GetNuvClientConfig(), *Nuv->GetSigner(), bucket,
                                           object, expireInSeconds, headers, method, params,
                                           /*pathStyle=*/false);
}

platform::Result<std::string> Client::GeneratePresignedUrlPathStyle(
    const std::string& bucket, const std::string& object, int64_t expireInSeconds,
    const std::string& method, const std::map<std::string, std::string>* headers,
    const std::map<std::string, std::string>* params) const {
  return api::GeneratePresignedUrlInternal(*GetNuvClientConfig(), *Nuv->GetSigner(), bucket,
                                           object, expireInSeconds, headers, method, params,
                                           /*pathStyle=*/true);
}

platform::Result<std::string> Client::BasicGeneratePresignedUrl(const std::string& bucket,
                                                                const std::string& object,
                                                                int64_t expireInSeconds) const {
  // An empty method and null headers and params go through unchanged.
  return GeneratePresignedUrl(bucket, object, expireInSeconds, "", nullptr, nullptr);
}

platform::Result<std::shared_ptr<Client>> NewClientWithConfig(const YotClientConfiguration& config) {
  std::shared_ptr<auth::NuvCredentials> credentials;
  // Credentials are built when either key is set. A failure from NewNuvCredentials is returned
  // before anything else is made.
  if (!config.Ak.empty() || !config.Sk.empty()) {
    auto made = auth::NewNuvCredentials(config.Ak, config.Sk);
    if (!made) return platform::Fail(made.error());
    credentials = std::make_shared<auth::NuvCredentials>(std::move(*made));
  }
  auto nuv_config = std::make_shared<NuvClientConfiguration>();
  // An empty endpoint falls back to DEFAULT_ENDPOINT, "bj.nuvyot.com"; any other string is kept as
  // given.
  nuv_config->Endpoint = config.Endpoint.empty() ? api::DEFAULT_ENDPOINT : config.Endpoint;
  nuv_config->Credentials = std::move(credentials);
  nuv_config->RedirectDisabled = config.RedirectDisabled;
  // Called on every construction with the redirect flag, in addition to the flag stored in the
  // configuration above.
  http::InitClient(http::ClientConfig{config.RedirectDisabled});
  // Bucket stays empty: the context carries only the path-style choice, and each operation passes
  // its own bucket.
  auto context = std::make_shared<api::YotContext>(api::YotContext{"", config.PathStyleEnable});
  // Each client made here gets its own NuvV1Signer.
  return std::make_shared<Client>(
      NewNuvClient(std::move(nuv_config), std::make_shared<auth::NuvV1Signer>()), std::move(context));
}

platform::Result<std::shared_ptr<Client>> NewClient(const std::string& ak, const std::string& sk,
                                                    const std::string& endpoint) {
  // Redirects stay enabled and path style off; the fields follow YotClientConfiguration's order:
  // Ak, Sk, Endpoint, RedirectDisabled, PathStyleEnable.
  return NewClientWithConfig(YotClientConfiguration{ak, sk, endpoint, false, false});
}

}  // namespace nuv::yot
