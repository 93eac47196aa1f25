/*
 * Fills in the S3 defaults, which are region us-east-1 and that region's AWS endpoint, and builds
 * a bucket store signed with V4 for service "s3" using x-amz- headers.
 */
#include "sourcesdk/s3_client.h"

#include "sourcesdk/store_setup.h"

namespace sourcesdk::s3 {

platform::Result<BucketStore> OpenStore(Config config, std::shared_ptr<platform::http::Transport> transport) {
  if (config.region.empty()) config.region = "us-east-1";
  if (config.endpoint.empty()) config.endpoint = "s3." + config.region + ".amazonaws.com";
  // Virtual-host addressing is simply the negation of path_style.
  return NewBucketStore(
      {"s3", "x-amz-", !config.path_style}, config.access_key, config.secret_key,
      config.endpoint, std::move(transport),
      V4StoreSigner(V4Scheme::Aws("s3"), {config.access_key, config.secret_key, config.region}));
}

}  // namespace sourcesdk::s3
