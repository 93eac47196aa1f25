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

// Volcengine TOS, signed with TOS4-HMAC-SHA256, addressed by virtual host.
namespace sourcesdk::tos {

struct Config {
  std::string access_key;
  std::string secret_key;
  std::string region;    // "cn-beijing"
  std::string endpoint;  // "tos-cn-beijing.volces.com"; no scheme: https
};

// The transport settings every TOS client of the worker uses: 1024 idle connections in all
// and per host, 10 s connect and TLS handshake, 60 s idle and response-header timeouts, 30 s
// keep-alive and read/write progress, certificate verification on, no proxy.
platform::http::TransportOptions TransportSettings();

// The grantee name of the all-users group in TOS ACL answers.
inline constexpr std::string_view kAllUsersCanned = "AllUsers";

class Client : public ObjectClient {
 public:
  static platform::Result<Client> New(
      Config config, std::shared_ptr<platform::http::Transport> transport);

  // Starts the restore of an archived object for one day at the standard tier. A restore
  // already running fails with status 409.
  platform::Result<void> RestoreObject(std::string_view bucket,
                                                     std::string_view key) const;
  platform::Result<AccessControlPolicy> GetObjectAcl(std::string_view bucket,
                                                                   std::string_view key) const;

 private:
  explicit Client(BucketStore store) : ObjectClient(std::move(store)) {}
};

}  // namespace sourcesdk::tos
