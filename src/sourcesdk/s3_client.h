#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/http/response.h"
#include "platform/http/transport.h"
#include "sourcesdk/answers.h"
#include "sourcesdk/bucket_store.h"

namespace sourcesdk {

// A client of a store that speaks S3's object API and answers ACLs in its XML form. The
// services differ only in their settings and their signature: `Config` names the service,
// and its namespace's OpenStore builds the store.
template <class Config>
class S3ApiClient : public ObjectClient {
 public:
  static platform::Result<S3ApiClient> New(Config config, std::shared_ptr<platform::http::Transport> transport) {
    auto store = OpenStore(std::move(config), std::move(transport));
    if (!store) return platform::Fail(std::move(store.error()));
    return S3ApiClient(std::move(*store));
  }

  // GET ?acl, signed like every other request of the client; an answer outside 2xx fails.
  platform::Result<AccessControlPolicy> GetObjectAcl(std::string_view bucket, std::string_view key) const {
    return store().GetAcl({bucket, key}, ParseXmlAccessControlPolicy);
  }

 private:
  explicit S3ApiClient(BucketStore store) : ObjectClient(std::move(store)) {}
};

}  // namespace sourcesdk

// Amazon S3 and S3-compatible endpoints, signed with Signature Version 4.
namespace sourcesdk::s3 {

// The grantee URI of the all-users group in S3 ACL answers.
inline constexpr std::string_view kAllUsersGroupUri =
    "http://acs.amazonaws.com/groups/global/AllUsers";

struct Config {
  std::string access_key;
  std::string secret_key;
  std::string region;    // empty: "us-east-1"
  std::string endpoint;  // empty: the region's AWS endpoint; no scheme: https
  bool path_style = false;  // always path style for an IP address or "localhost"
};

platform::Result<BucketStore> OpenStore(Config config, std::shared_ptr<platform::http::Transport> transport);

using Client = S3ApiClient<Config>;

}  // namespace sourcesdk::s3
