/*
 * Builds and caches the clients of each source store and of the yot destination. Every getter
 * derives a cache key from its inputs and passes ClientMaps().GetOrBuild a lambda that builds the
 * client; the lambda captures the arguments by reference, so it must not be kept past that call.
 * The S3, COS and KS3 clients share the worker's source transport, while OBS clients share one of
 * their own.
 */
#include "mig_worker/sources/source_clients.h"

#include "mig_worker/config/config.h"
#include "mig_worker/sources/client_cache.h"
#include "mig_worker/sources/ks3_region.h"
#include "mig_worker/sources/source_transport.h"
#include "nuv-sdk/auth/credentials.h"
#include "platform/sprintf.h"
#include "utils/address_guard.h"

namespace worker {

namespace {

// OBS clients get their own socket timeout.
std::shared_ptr<platform::http::Transport> obsTransport() {
  // Built once on first use and never freed; each call returns a copy sharing that one transport.
  static auto* const transport = new std::shared_ptr<platform::http::Transport>(
      newSourceTransport(sourcesdk::obs::TransportSettings()));
  return *transport;
}

template <class Client>
platform::Result<std::shared_ptr<Client>> shared(platform::Result<Client> built) {
  // Converts a built client into a shared one, passing a failure through unchanged.
  if (!built) return platform::Fail(std::move(built.error()));
  return std::make_shared<Client>(std::move(*built));
}

}  // namespace

// Example: kind "s3" with fields "ab" and "c" gives "s3|2:ab|1:c"; the length prefixes keep a
// field that holds "|" from merging with its neighbour.
std::string ClientCacheKey(std::string_view kind, std::initializer_list<std::string_view> fields) {
  std::string key(kind);
  for (std::string_view field : fields) {
    key += '|';
    key += std::to_string(field.size());
    key += ':';
    key += field;
  }
  return key;
}

platform::Result<std::shared_ptr<sourcesdk::s3::Client>> getS3Client(const std::string& ak, const std::string& sk,
                                                                     const std::string& region,
                                                                     const std::string& endpoint) {
  using Client = sourcesdk::s3::Client;
  // The region and the endpoint are both part of the key, so the same keys used against two
  // regions get two clients.
  return ClientMaps().GetOrBuild<Client>(ClientCacheKey("s3", {ak, sk, region, endpoint}), [&] {
    return shared(
        Client::New({.access_key = ak, .secret_key = sk, .region = region, .endpoint = endpoint}, workerSourceTransport()));
  });
}

platform::Result<std::shared_ptr<sourcesdk::cos::Client>> getCosClient(const std::string& ak, const std::string& sk,
                                                                       const std::string& endpoint) {
  using Client = sourcesdk::cos::Client;
  return ClientMaps().GetOrBuild<Client>(
      ClientCacheKey("cos", {ak, sk, endpoint}), [&]() -> platform::Result<std::shared_ptr<Client>> {
        // The endpoint goes in as the bucket URL; a failure is reworded as an endpoint parse
        // error.
        auto built =
            shared(Client::New({.access_key = ak, .secret_key = sk, .bucket_url = endpoint}, workerSourceTransport()));
        if (!built)
          return platform::Fail(platform::Sprintf("parse source endpoint error: %s", built.error().Message()));
        return built;
      });
}

platform::Result<std::shared_ptr<sourcesdk::obs::Client>> getObsClient(const std::string& ak, const std::string& sk,
                                                                       const std::string& endpoint) {
  using Client = sourcesdk::obs::Client;
  return ClientMaps().GetOrBuild<Client>(
      ClientCacheKey("obs", {ak, sk, endpoint}), [&]() -> platform::Result<std::shared_ptr<Client>> {
        // Uses the OBS transport rather than the shared source transport.
        auto built = shared(Client::New({.access_key = ak, .secret_key = sk, .endpoint = endpoint}, obsTransport()));
        if (!built) {
          return platform::Fail(platform::Sprintf("wrong source information, init error: %s", built.error().Message()));
        }
        return built;
      });
}

platform::Result<std::shared_ptr<sourcesdk::ks3::Client>> getKs3Client(const std::string& ak, const std::string& sk,
                                                                       const std::string& endpoint) {
  using Client = sourcesdk::ks3::Client;
  // The region is derived only for the key; the client itself gets just the keys and the endpoint.
  const std::string region = ks3RegionOf(endpoint);
  return ClientMaps().GetOrBuild<Client>(ClientCacheKey("ks3", {ak, sk, region, endpoint}), [&] {
    return shared(Client::New({.access_key = ak, .secret_key = sk, .endpoint = endpoint}, workerSourceTransport()));
  });
}

platform::Result<std::shared_ptr<nuv::yot::Client>> getYotShareClient(const std::string& ak, const std::string& sk,
                                                                      const std::string& token,
                                                                      const std::string& endpoint) {
  // The token is part of the key, so a renewed token builds a fresh client.
  return ClientMaps().GetOrBuild<nuv::yot::Client>(
      ClientCacheKey("yotshare", {ak, sk, token, endpoint}),
      [&]() -> platform::Result<std::shared_ptr<nuv::yot::Client>> {
        // Built like a plain yot client, then its credentials are replaced with session
        // credentials that carry the token.
        auto client = nuv::yot::NewClientWithConfig(
            {.Ak = ak, .Sk = sk, .Endpoint = endpoint, .RedirectDisabled = true, .PathStyleEnable = false});
        if (!client) return platform::Fail(std::move(client.error()));
        auto credentials = nuv::auth::NewSessionNuvCredentials(ak, sk, token);
        if (!credentials) return platform::Fail(std::move(credentials.error()));
        (*client)->GetNuvClientConfig()->Credentials =
            std::make_shared<nuv::auth::NuvCredentials>(std::move(*credentials));
        return client;
      });
}

platform::Result<std::shared_ptr<nuv::yot::Client>> getYotClient(const std::string& ak, const std::string& sk,
                                                                 const std::string& endpoint,
                                                                 const std::string& bucket) {
  // While the check is enabled, it runs on every call before the cache is consulted, so a cached
  // client is never returned for an endpoint that now fails it.
  if (Cfg.Worker.IsCheckInternalIP) {
    if (auto checked = utils::SSRFCheck(endpoint); !checked) {
      return platform::Fail(
          platform::Sprintf("check dest endpoint: %s failed, err: %s", endpoint, checked.error().Message()));
    }
  }
  // The key separates its parts with a byte no key or endpoint holds.
  const std::string key = "yot\x1f" + ak + '\x1f' + sk + '\x1f' + endpoint + '\x1f' + bucket;
  return ClientMaps().GetOrBuild<nuv::yot::Client>(
      key, [&]() -> platform::Result<std::shared_ptr<nuv::yot::Client>> {
        auto built = nuv::yot::NewClientWithConfig(nuv::yot::YotClientConfiguration{
            .Ak = ak, .Sk = sk, .Endpoint = endpoint, .RedirectDisabled = true, .PathStyleEnable = false});
        // A build failure keeps only the error message.
        if (!built) return platform::Fail(built.error().Message());
        return built;
      });
}

}  // namespace worker
