#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nuv-sdk/nuv/nuv_client.h"
#include "nuv-sdk/nuv/nuv_response.h"
#include "nuv-sdk/services/yot/api/object_meta.h"
#include "nuv-sdk/services/yot/api/yot_context.h"
#include "platform/error.h"

namespace nuv::yot::api {

// A get's metadata and its live answer stream, which the caller reads; destroying the
// result (or closing Body()) closes the stream.
struct GetObjectResult : ObjectMeta {
  std::string ContentLanguage;
  std::unique_ptr<NuvResponse> Answer;

  platform::http::ByteStream* Body() const { return Answer ? Answer->Body() : nullptr; }
};

struct GetObjectMetaResult : ObjectMeta {};

// Reads the object, or the bytes ranges[0].. (to the end) or ranges[0]..ranges[1] (inclusive)
// of it. `responseHeaders` names answer-header overrides (ContentType, ...) and x-nuv- query
// parameters.
platform::Result<GetObjectResult> GetObject(
    nuv::Client& client, const std::string& bucket, const std::string& object,
    const std::map<std::string, std::string>* responseHeaders, const std::vector<int64_t>& ranges,
    const YotContext& context);

// Heads the object; a missing object is a service error with status 404.
platform::Result<GetObjectMetaResult> GetObjectMeta(nuv::Client& client,
                                                                  const std::string& bucket,
                                                                  const std::string& object,
                                                                  const YotContext& context);

}  // namespace nuv::yot::api
