#include "sourcesdk/ks3_client.h"

#include "sourcesdk/store_setup.h"

namespace sourcesdk::ks3 {

platform::Result<Client> Client::New(Config config,
                                     std::shared_ptr<platform::http::Transport> transport) {
  auto store = NewBucketStore(
      {"ks3", "x-kss-", true}, config.access_key, config.secret_key, config.endpoint,
      std::move(transport),
      V2StoreSigner(V2Scheme::Ks3(), config.access_key, config.secret_key, ResourceKey::kEncoded));
  if (!store) return platform::Fail(std::move(store.error()));
  return Client(std::move(*store));
}

platform::Result<AccessControlPolicy> Client::GetObjectAcl(std::string_view bucket,
                                                           std::string_view key) const {
  return store().GetAcl({bucket, key}, ParseXmlAccessControlPolicy);
}

}  // namespace sourcesdk::ks3
