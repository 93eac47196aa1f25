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

// Kingsoft KS3, signed with its HMAC-SHA1 "KSS" scheme, addressed by virtual host.
namespace sourcesdk::ks3 {

// The grantee URI of the all-users group in KS3 ACL answers.
inline constexpr std::string_view kAllUsersGroupUri = "http://acs.ksyun.com/groups/global/AllUsers";

struct Config {
  std::string access_key;
  std::string secret_key;
  std::string endpoint;  // "ks3-cn-beijing.ksyuncs.com"; no scheme: https
};

class Client : public ObjectClient {
 public:
  static platform::Result<Client> New(
      Config config, std::shared_ptr<platform::http::Transport> transport);

  // GET ?acl, signed like every other request of the client; an answer outside 2xx fails.
  platform::Result<AccessControlPolicy> GetObjectAcl(std::string_view bucket,
                                                                   std::string_view key) const;

 private:
  explicit Client(BucketStore store) : ObjectClient(std::move(store)) {}
};

}  // namespace sourcesdk::ks3
