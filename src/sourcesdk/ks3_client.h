#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/http/transport.h"
#include "sourcesdk/bucket_store.h"
#include "sourcesdk/s3_client.h"

// Kingsoft KS3: S3's object API, signed with its HMAC-SHA1 "KSS" scheme, addressed by virtual
// host.
namespace sourcesdk::ks3 {

// The grantee URI of the all-users group in KS3 ACL answers.
inline constexpr std::string_view kAllUsersGroupUri = "http://acs.ksyun.com/groups/global/AllUsers";

struct Config {
  std::string access_key;
  std::string secret_key;
  std::string endpoint;  // "ks3-cn-beijing.ksyuncs.com"; no scheme: https
};

platform::Result<BucketStore> OpenStore(Config config, std::shared_ptr<platform::http::Transport> transport);

using Client = S3ApiClient<Config>;

}  // namespace sourcesdk::ks3
