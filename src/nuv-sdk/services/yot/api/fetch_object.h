#pragma once

#include <string>

#include "nuv-sdk/nuv/nuv_client.h"
#include "nuv-sdk/services/yot/api/json_fields.h"
#include "nuv-sdk/services/yot/api/yot_context.h"
#include "platform/error.h"

namespace nuv::yot::api {

struct FetchObjectArgs {
  std::string FetchMode;  // "sync" or "async"
  std::string StorageClass;
  std::string FetchCallBackAddress;
};

// The store's answer to a fetch: its code, message, request id and the fetch job's id.
struct FetchObjectResult {
  std::string Code;
  std::string Message;
  std::string RequestId;
  std::string JobId;
  NUV_JSON_FIELDS(f("code", self.Code); f("message", self.Message);
                  f("requestId", self.RequestId); f("jobId", self.JobId))
};

// Has the store itself download `sourceUrl` into the object.
platform::Result<FetchObjectResult> FetchObject(nuv::Client& client,
                                                              const std::string& bucket,
                                                              const std::string& object,
                                                              const std::string& sourceUrl,
                                                              const FetchObjectArgs* args,
                                                              const YotContext& context);

}  // namespace nuv::yot::api
