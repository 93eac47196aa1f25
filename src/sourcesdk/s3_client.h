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

class Client {
 public:
  [[nodiscard]] static platform::Result<Client> New(
      Config config, std::shared_ptr<platform::http::Transport> transport);

  [[nodiscard]] platform::Result<ObjectHead> HeadObject(std::string_view bucket,
                                                        std::string_view key) const;
  // range: the Range header value ("bytes=0-9"), none for the whole object.
  [[nodiscard]] platform::Result<platform::http::Response> GetObject(
      std::string_view bucket, std::string_view key,
      const std::optional<std::string>& range = std::nullopt) const;
  [[nodiscard]] platform::Result<AccessControlPolicy> GetObjectAcl(std::string_view bucket,
                                                                   std::string_view key) const;

 private:
  explicit Client(BucketStore store) : store_(std::move(store)) {}
  BucketStore store_;
};

}  // namespace sourcesdk::s3
