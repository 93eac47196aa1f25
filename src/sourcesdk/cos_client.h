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

// Tencent COS, reached through a bucket URL and signed with "q-sign-algorithm=sha1".
namespace sourcesdk::cos {

// The grantee URI of the all-users group in COS ACL answers.
inline constexpr std::string_view kAllUsersGroupUri = "http://cam.qcloud.com/groups/global/AllUsers";

struct Config {
  std::string access_key;
  std::string secret_key;
  // "https://examplebucket-1250000000.cos.ap-beijing.myqcloud.com"; no scheme: https
  std::string bucket_url;
};

class Client {
 public:
  static platform::Result<Client> New(
      Config config, std::shared_ptr<platform::http::Transport> transport);

  // Every response header of a HEAD (X-Cos-Storage-Class, X-Cos-Restore, ... in headers).
  platform::Result<ObjectHead> HeadObject(std::string_view key) const;
  platform::Result<platform::http::Response> GetObject(
      std::string_view key, const std::optional<std::string>& range = std::nullopt) const;
  platform::Result<AccessControlPolicy> GetObjectAcl(std::string_view key) const;

 private:
  explicit Client(BucketStore store) : store_(std::move(store)) {}
  BucketStore store_;
};

}  // namespace sourcesdk::cos
