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

platform::Result<ObjectHead> Client::GetObjectMetadata(std::string_view bucket,
                                                       std::string_view key) const {
  return store_.Head({bucket, key});
}

platform::Result<platform::http::Response> Client::GetObject(
    std::string_view bucket, std::string_view key, const std::optional<std::string>& range) const {
  return store_.Get({bucket, key}, range);
}

}  // namespace sourcesdk::fds
