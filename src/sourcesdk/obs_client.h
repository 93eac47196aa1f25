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

// Huawei OBS, signed with its HMAC-SHA1 "OBS" scheme, addressed by virtual host.
namespace sourcesdk::obs {

struct Config {
  std::string access_key;
  std::string secret_key;
  std::string endpoint;  // "obs.cn-north-4.myhuaweicloud.com"; no scheme: https
};

// The transport settings of OBS clients: a 300 s socket timeout, the rest at their defaults.
platform::http::TransportOptions TransportSettings();

// HeadObject answers the object metadata: length, content type, storage class
// (x-obs-storage-class, absent for STANDARD), restore record (x-obs-restore), last-modified
// time, user metadata (x-obs-meta-) and every response header.
class Client : public ObjectClient {
 public:
  static platform::Result<Client> New(
      Config config, std::shared_ptr<platform::http::Transport> transport);


 private:
  explicit Client(BucketStore store) : ObjectClient(std::move(store)) {}
};

}  // namespace sourcesdk::obs
