#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "nuv-sdk/nuv/body.h"
#include "nuv-sdk/nuv/nuv_client.h"
#include "nuv-sdk/services/yot/api/yot_context.h"
#include "platform/error.h"

namespace nuv::yot::api {

struct AppendObjectArgs {
  int64_t Offset = 0;  // where the bytes go; 0 sends no offset, below 0 is refused
  std::string CacheControl;
  std::string ContentDisposition;
  std::string ContentMD5;  // replaces the body's own
  std::string ContentType;
  std::string Expires;
  std::map<std::string, std::string> UserMeta;
  std::string ContentSha256;
  std::string ContentCrc32;
  std::string StorageClass;
  int64_t TrafficLimit = 0;
};

// Read from the answer's headers.
struct AppendObjectResult {
  std::string ContentMD5;
  int64_t NextAppendOffset = 0;  // the size of the body sent when the answer names none
  std::string ContentCrc32;
  std::string ETag;
};

// Appends the body to an appendable object.
platform::Result<AppendObjectResult> AppendObject(nuv::Client& client,
                                                                const std::string& bucket,
                                                                const std::string& object,
                                                                const Body* content,
                                                                const AppendObjectArgs* args,
                                                                const YotContext& context);

}  // namespace nuv::yot::api
