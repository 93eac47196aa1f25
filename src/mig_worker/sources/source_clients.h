#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "nuv-sdk/services/yot/client.h"
#include "platform/error.h"
#include "sourcesdk/cos_client.h"
#include "sourcesdk/ks3_client.h"
#include "sourcesdk/obs_client.h"
#include "sourcesdk/s3_client.h"

// The cached source-store clients of the object-store adapters. Each builder returns the
// client cached under its inputs, or builds, caches and returns one; a failed build caches
// nothing.
namespace worker {

// A ClientMaps key: the builder's kind and its inputs, each prefixed by its length, so that
// two different tuples never share an entry.
std::string ClientCacheKey(std::string_view kind, std::initializer_list<std::string_view> fields);

platform::Result<std::shared_ptr<sourcesdk::s3::Client>> getS3Client(const std::string& ak,
                                                                                   const std::string& sk,
                                                                                   const std::string& region,
                                                                                   const std::string& endpoint);
// The endpoint is the bucket's own URL.
platform::Result<std::shared_ptr<sourcesdk::cos::Client>> getCosClient(const std::string& ak,
                                                                                     const std::string& sk,
                                                                                     const std::string& endpoint);
platform::Result<std::shared_ptr<sourcesdk::obs::Client>> getObsClient(const std::string& ak,
                                                                                     const std::string& sk,
                                                                                     const std::string& endpoint);
// The region of the key comes from the endpoint (ks3RegionOf).
platform::Result<std::shared_ptr<sourcesdk::ks3::Client>> getKs3Client(const std::string& ak,
                                                                                     const std::string& sk,
                                                                                     const std::string& endpoint);
// A yot client signing with temporary credentials; an empty token, access key or secret key
// fails.
platform::Result<std::shared_ptr<nuv::yot::Client>> getYotShareClient(const std::string& ak,
                                                                                    const std::string& sk,
                                                                                    const std::string& token,
                                                                                    const std::string& endpoint);

// The cached object-store client for these keys and endpoint, a yot source's and the
// destination's; the bucket is part of the cache key only.
platform::Result<std::shared_ptr<nuv::yot::Client>> getYotClient(const std::string& ak,
                                                                             const std::string& sk,
                                                                             const std::string& endpoint,
                                                                             const std::string& bucket);

}  // namespace worker
