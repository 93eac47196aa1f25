#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/http/transport.h"
#include "sourcesdk/kodo_signer.h"
#include "sourcesdk/service_caller.h"

// Qiniu Kodo: file information through the management API, and signed private download URLs.
namespace sourcesdk::kodo {

// The management host that answers file information; reached over https.
inline constexpr std::string_view kDefaultRsHost = "https://rs.qiniuapi.com";

// The answer of a stat call.
struct FileInfo {
  int64_t fsize = 0;
  std::string hash;
  std::string mime_type;
  int64_t put_time = 0;  // 100 ns units since the Unix epoch
  int type = 0;  // 0 standard, 1 infrequent access, 2 archive, 3 deep archive, ...
};

// "<domain>/<key percent-encoded as UTF-8, slashes kept>"; trailing slashes of the domain are
// dropped and a domain without a scheme gets "http://".
std::string MakePublicUrl(std::string_view domain, std::string_view key);

// The signed private download URL of the key, valid until deadline (Unix seconds). Sign it
// for each read: the deadline ends its use.
std::string MakePrivateUrl(const Mac& mac, std::string_view domain, std::string_view key,
                           int64_t deadline);

class BucketManager {
 public:
  // rs_host: the management host URL (kDefaultRsHost; tests pass a loopback one).
  static platform::Result<BucketManager> New(
      Mac mac, std::shared_ptr<platform::http::Transport> transport,
      std::string_view rs_host = kDefaultRsHost);

  platform::Result<FileInfo> Stat(std::string_view bucket,
                                                std::string_view key) const;

 private:
  BucketManager(Mac mac, Endpoint rs, ServiceCaller caller)
      : mac_(std::move(mac)), rs_(std::move(rs)), caller_(std::move(caller)) {}
  Mac mac_;
  Endpoint rs_;
  ServiceCaller caller_;
};

}  // namespace sourcesdk::kodo
