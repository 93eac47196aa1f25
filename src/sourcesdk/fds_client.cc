/*
 * Builds the FDS client: a BucketStore on the endpoint, signed by the shared V2 signer in its FDS
 * scheme with percent-encoded keys. HEAD and GET come from ObjectClient.
 */
#include "sourcesdk/fds_client.h"

#include "sourcesdk/store_setup.h"

namespace sourcesdk::fds {

platform::Result<Client> Client::New(Config config,
                                     std::shared_ptr<platform::http::Transport> transport) {
  auto store = NewBucketStore(
      {"fds", "x-xiaomi-", false}, config.access_key, config.secret_key, config.endpoint,
      std::move(transport),
      V2StoreSigner(V2Scheme::Fds(), config.access_key, config.secret_key, ResourceKey::kEncoded));
  if (!store) return platform::Fail(std::move(store.error()));
  return Client(std::move(*store));
}

}  // namespace sourcesdk::fds
