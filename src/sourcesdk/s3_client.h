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

class Client : public ObjectClient {
 public:
  static platform::Result<Client> New(
      Config config, std::shared_ptr<platform::http::Transport> transport);

  platform::Result<AccessControlPolicy> GetObjectAcl(std::string_view bucket,
                                                                   std::string_view key) const;

 private:
  explicit Client(BucketStore store) : ObjectClient(std::move(store)) {}
};

}  // namespace sourcesdk::s3
