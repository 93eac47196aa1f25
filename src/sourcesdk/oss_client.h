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

// Aliyun OSS, signed with its signature V1 ("OSS", HMAC-SHA1), addressed by virtual host.
namespace sourcesdk::oss {

struct Config {
  std::string access_key;
  std::string secret_key;
  std::string endpoint;  // "oss-cn-hangzhou.aliyuncs.com"; no scheme: https
};

// The operations of one bucket.
class Bucket {
 public:
  // Every response header of a HEAD (X-Oss-Storage-Class, X-Oss-Restore, ... in headers).
  platform::Result<ObjectHead> GetObjectDetailedMeta(std::string_view key) const;
  platform::Result<platform::http::Response> GetObject(
      std::string_view key, const std::optional<std::string>& range = std::nullopt) const;
  // Starts the restore of an archived object (POST ?restore). A restore already running
  // fails with status 409 and code "RestoreAlreadyInProgress".
  platform::Result<void> RestoreObject(std::string_view key) const;
  // The object's canned ACL text: "default", "private", "public-read", "public-read-write".
  platform::Result<std::string> GetObjectACL(std::string_view key) const;

 private:
  friend class Client;
  Bucket(std::shared_ptr<const BucketStore> store, std::string name)
      : store_(std::move(store)), name_(std::move(name)) {}
  std::shared_ptr<const BucketStore> store_;
  std::string name_;
};

class Client {
 public:
  static platform::Result<Client> New(
      Config config, std::shared_ptr<platform::http::Transport> transport);

  // A handle on the bucket, after checking its name (3 to 63 lower-case letters, digits and
  // "-", starting and ending with a letter or digit).
  platform::Result<Bucket> OpenBucket(std::string_view name) const;

 private:
  explicit Client(std::shared_ptr<const BucketStore> store) : store_(std::move(store)) {}
  std::shared_ptr<const BucketStore> store_;
};

}  // namespace sourcesdk::oss
