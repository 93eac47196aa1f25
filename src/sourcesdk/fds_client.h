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

class Client {
 public:
  [[nodiscard]] static platform::Result<Client> New(
      Config config, std::shared_ptr<platform::http::Transport> transport);

  // The object's metadata headers (Content-Length, Content-Type, Content-Md5, Cache-Control,
  // Last-Modified, x-xiaomi-meta-...), from a HEAD of the object.
  [[nodiscard]] platform::Result<ObjectHead> GetObjectMetadata(std::string_view bucket,
                                                               std::string_view key) const;
  [[nodiscard]] platform::Result<platform::http::Response> GetObject(
      std::string_view bucket, std::string_view key,
      const std::optional<std::string>& range = std::nullopt) const;

 private:
  explicit Client(BucketStore store) : store_(std::move(store)) {}
  BucketStore store_;
};

}  // namespace sourcesdk::fds
