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

// Xiaomi FDS, signed with its HMAC-SHA1 "Galaxy-V2" scheme, addressed by path.
namespace sourcesdk::fds {

struct Config {
  std::string access_key;
  std::string secret_key;
  std::string endpoint;  // "cnbj1.fds.api.xiaomi.com"; no scheme: https
};

// HeadObject answers the object metadata: Content-Length, Content-Type, Content-Md5,
// Cache-Control, Last-Modified and user metadata (x-xiaomi-meta-).
class Client : public ObjectClient {
 public:
  static platform::Result<Client> New(
      Config config, std::shared_ptr<platform::http::Transport> transport);


 private:
  explicit Client(BucketStore store) : ObjectClient(std::move(store)) {}
};

}  // namespace sourcesdk::fds
