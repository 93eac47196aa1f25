#pragma once

#include <cstdint>
#include <string>

#include "nuv-sdk/nuv/nuv_client.h"
#include "nuv-sdk/services/yot/api/json_fields.h"
#include "platform/error.h"

namespace nuv::yot::api {

// The platform's share-link service, written without a scheme: plain http on port 80. A
// client may be pointed elsewhere (another host, "host:port", or an "https://" endpoint).
inline constexpr const char* YOT_SHARE_LINK_HOST = "share.nuvyot.com";

inline constexpr int64_t SHARE_LINK_MIN_DURATION_SECONDS = 60;
inline constexpr int64_t SHARE_LINK_MAX_DURATION_SECONDS = 64800;

// The request document of the share-link service.
struct YotShareLinkArgs {
  std::string Bucket;
  std::string Endpoint;  // the object store endpoint the requesting client is configured with
  std::string Prefix;
  std::string ShareCode;  // empty or 6 characters
  int64_t DurationSeconds = 0;

  NUV_JSON_FIELDS(f("bucket", self.Bucket); f("endpoint", self.Endpoint); f("prefix", self.Prefix);
                  f("shareCode", self.ShareCode); f("durationSeconds", self.DurationSeconds))
};

// The answer of the share-link service.
struct YotShareResBody {
  std::string ShareUrl;
  int64_t LinkExpireTime = 0;
  std::string ShareCode;

  NUV_JSON_FIELDS(f("shareUrl", self.ShareUrl); f("linkExpireTime", self.LinkExpireTime);
                  f("shareCode", self.ShareCode))
};

// Asks the share-link service at `shareEndpoint` for a link to the bucket prefix, valid for
// `durationSeconds` (60 to 64800); the answer comes back as JSON text with the keys
// "shareUrl", "linkExpireTime" and "shareCode". Signed and retried by the client, but neither
// routed for a bucket nor resent to the backup endpoint.
platform::Result<std::string> GetYotShareLink(nuv::Client& client,
                                                            const std::string& shareEndpoint,
                                                            const std::string& bucket,
                                                            const std::string& prefix,
                                                            const std::string& shareCode,
                                                            int64_t durationSeconds);

}  // namespace nuv::yot::api
