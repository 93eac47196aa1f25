#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/http/transport.h"
#include "sourcesdk/bucket_store.h"
#include "sourcesdk/v2_signer.h"
#include "sourcesdk/v4_signer.h"

// The set-up that every S3-shaped client shares.
namespace sourcesdk {

struct StoreSpec {
  std::string service;        // "s3": opens error texts
  std::string header_prefix;  // "x-amz-": metadata headers and "<prefix>request-id"
  bool virtual_host = true;
};

// Checks the key pair and the endpoint (no scheme: https) and builds the store.
platform::Result<BucketStore> NewBucketStore(
    const StoreSpec& spec, const std::string& access_key, const std::string& secret_key,
    std::string_view endpoint, std::shared_ptr<platform::http::Transport> transport,
    BucketStore::Signer signer);

// How the object name enters a V2 canonical resource "/bucket/key".
enum class ResourceKey { kEncoded, kRaw };

BucketStore::Signer V2StoreSigner(V2Scheme scheme, std::string access_key, std::string secret_key,
                                  ResourceKey key_form);
// Signs with the hex SHA-256 of the request body as payload hash.
BucketStore::Signer V4StoreSigner(V4Scheme scheme, V4Credentials credentials);

}  // namespace sourcesdk
