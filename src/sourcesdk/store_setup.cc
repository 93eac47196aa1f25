/*
 * Builds the bucket store that S3-shaped clients share, and the signers that store calls.
 * NewBucketStore checks the key pair, parses the endpoint with https as the default scheme, and
 * wires a ServiceCaller that masks both keys. The signer factories return closures that sign each
 * request at the current time.
 */
#include "sourcesdk/store_setup.h"

#include <ctime>

#include "sourcesdk/crypto.h"
#include "sourcesdk/encoding.h"

namespace sourcesdk {

platform::Result<BucketStore> NewBucketStore(
    const StoreSpec& spec, const std::string& access_key, const std::string& secret_key,
    std::string_view endpoint_text, std::shared_ptr<platform::http::Transport> transport,
    BucketStore::Signer signer) {
  // Empty keys are refused here, before any endpoint parsing or request is made.
  if (access_key.empty() || secret_key.empty()) {
    return platform::Fail(spec.service + " client: access key and secret key must not be empty");
  }
  auto endpoint = ParseEndpoint(endpoint_text, "https");
  if (!endpoint) return platform::Fail(spec.service + " client: " + endpoint.error().Message());
  // The request-id header is the prefix plus "request-id", e.g. "x-amz-request-id". Both keys are
  // handed over as secrets to mask.
  return BucketStore({*endpoint, spec.virtual_host, spec.header_prefix},
                     ServiceCaller(std::move(transport), spec.service,
                                   spec.header_prefix + "request-id", {access_key, secret_key}),
                     std::move(signer));
}

BucketStore::Signer V2StoreSigner(V2Scheme scheme, std::string access_key, std::string secret_key,
                                  ResourceKey key_form) {
  return [scheme = std::move(scheme), ak = std::move(access_key), sk = std::move(secret_key),
          key_form](Request& request, const ObjectRef& object) {
    // kEncoded percent-encodes the key with UriEncode(..., true); kRaw puts the key in as given.
    const std::string key = key_form == ResourceKey::kEncoded ? UriEncode(object.key, true)
                                                              : std::string(object.key);
    SignV2(scheme, ak, sk, std::time(nullptr), "/" + std::string(object.bucket) + "/" + key,
           request);
  };
}

BucketStore::Signer V4StoreSigner(V4Scheme scheme, V4Credentials credentials) {
  return [scheme = std::move(scheme), credentials = std::move(credentials)](Request& request,
                                                                            const ObjectRef&) {
    // The payload hash comes from the body at signing time, so the body must already be set when
    // the signer runs.
    SignV4(scheme, credentials, std::time(nullptr), HexEncode(Sha256(request.body)), request);
  };
}

}  // namespace sourcesdk
