/*
 * Opens the KS3 store that S3ApiClient works over, with the "x-kss-" prefix and the shared V2
 * signer in its KS3 scheme with encoded keys.
 */
#include "sourcesdk/ks3_client.h"

#include "sourcesdk/store_setup.h"

namespace sourcesdk::ks3 {

platform::Result<BucketStore> OpenStore(Config config, std::shared_ptr<platform::http::Transport> transport) {
  return NewBucketStore(
      {"ks3", "x-kss-", true}, config.access_key, config.secret_key, config.endpoint,
      std::move(transport),
      V2StoreSigner(V2Scheme::Ks3(), config.access_key, config.secret_key, ResourceKey::kEncoded));
}

}  // namespace sourcesdk::ks3
