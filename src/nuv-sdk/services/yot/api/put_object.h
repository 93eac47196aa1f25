#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "nuv-sdk/nuv/body.h"
#include "nuv-sdk/nuv/nuv_client.h"
#include "nuv-sdk/services/yot/api/yot_context.h"
#include "platform/error.h"

namespace nuv::yot::api {

// The optional settings of a put, each sent as the header its comment names.
struct PutObjectArgs {
  std::string CacheControl;        // Cache-Control
  std::string ContentDisposition;  // Content-Disposition
  std::string ContentMD5;          // Content-Md5, replacing the one computed from the body
  std::string ContentType;         // Content-Type; empty: from the object name's extension
  int64_t ContentLength = 0;       // above 0: only that many bytes of the body are sent
  std::string Expires;             // Expires
  std::map<std::string, std::string> UserMeta;  // x-nuv-meta-<key>
  std::string ContentSha256;                    // x-nuv-content-sha256
  std::string ContentCrc32;                     // x-nuv-content-crc32
  std::string StorageClass;                     // x-nuv-storage-class
  std::string Process;        // x-nuv-process; "callback..." makes the put return its result
  std::string CannedAcl;      // x-nuv-acl; an invalid value is ignored
  std::string ObjectTagging;  // x-nuv-tagging; an invalid value is ignored
  int64_t TrafficLimit = 0;   // x-nuv-traffic-limit
};

struct CallbackResult {
  std::string Result;  // "result"
};

struct PutObjectResult {
  CallbackResult Callback;  // "callback"
};

// What a put gives back: the stored object's ETag and, for a callback put, its result.
struct PutObjectAnswer {
  std::string ETag;
  std::optional<PutObjectResult> Result;
};

// The media type for an object name: by its extension (from its last '.', case kept), or
// "application/octet-stream".
std::string getDefaultContentType(const std::string& object);

// Stores the body as the object. A missing body is refused before anything is sent; an empty
// one stores an empty object.
platform::Result<PutObjectAnswer> PutObject(nuv::Client& client,
                                                          const std::string& bucket,
                                                          const std::string& object,
                                                          const Body* body,
                                                          const PutObjectArgs* args,
                                                          const YotContext& context);

}  // namespace nuv::yot::api
