/*
 * Builds the COS client over a BucketStore signed with the q-sign scheme, and sends every object
 * call to the store with an empty bucket, so the configured bucket URL alone picks the bucket.
 */
#include "sourcesdk/cos_client.h"

#include <ctime>

#include "sourcesdk/cos_signer.h"
#include "sourcesdk/store_setup.h"

namespace sourcesdk::cos {

// How long one request signature stays valid.
constexpr long kSignatureValidSeconds = 3600;

platform::Result<Client> Client::New(Config config,
                                     std::shared_ptr<platform::http::Transport> transport) {
  // The lambda keeps its own copies of the keys, so it outlives config. It reads the clock on each
  // call, so every request gets a fresh one-hour window. It signs "/" plus the raw key rather than
  // the encoded request path.
  auto sign = [ak = config.access_key, sk = config.secret_key](Request& request,
                                                                const ObjectRef& object) {
    Sign(ak, sk, std::time(nullptr), kSignatureValidSeconds, "/" + std::string(object.key),
         request);
  };
  auto store = NewBucketStore({"cos", "x-cos-", false}, config.access_key, config.secret_key,
                              config.bucket_url, std::move(transport), std::move(sign));
  if (!store) return platform::Fail(std::move(store.error()));
  return Client(std::move(*store));
}

platform::Result<ObjectHead> Client::HeadObject(std::string_view key) const {
  return store_.Head({"", key});
}

platform::Result<platform::http::Response> Client::GetObject(
    std::string_view key, const std::optional<std::string>& range) const {
  return store_.Get({"", key}, range);
}

platform::Result<AccessControlPolicy> Client::GetObjectAcl(std::string_view key) const {
  // COS ACL answers are read as XML.
  return store_.GetAcl({"", key}, ParseXmlAccessControlPolicy);
}

}  // namespace sourcesdk::cos
