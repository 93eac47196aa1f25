#include "sourcesdk/s3_client.h"

#include "sourcesdk/store_setup.h"

namespace sourcesdk::s3 {

platform::Result<Client> Client::New(Config config,
                                     std::shared_ptr<platform::http::Transport> transport) {
  if (config.region.empty()) config.region = "us-east-1";
  if (config.endpoint.empty()) config.endpoint = "s3." + config.region + ".amazonaws.com";
  auto store = NewBucketStore(
      {"s3", "x-amz-", !config.path_style}, config.access_key, config.secret_key,
      config.endpoint, std::move(transport),
      V4StoreSigner(V4Scheme::Aws("s3"), {config.access_key, config.secret_key, config.region}));
  if (!store) return platform::Fail(std::move(store.error()));
  return Client(std::move(*store));
}

platform::Result<AccessControlPolicy> Client::GetObjectAcl(std::string_view bucket,
                                                           std::string_view key) const {
  return store().GetAcl({bucket, key}, ParseXmlAccessControlPolicy);
}

}  // namespace sourcesdk::s3
