#pragma once

#include <string>
#include <string_view>

#include "nuv-sdk/nuv/nuv_client.h"
#include "nuv-sdk/nuv/nuv_request.h"
#include "nuv-sdk/nuv/nuv_response.h"
#include "nuv-sdk/services/yot/api/yot_context.h"
#include "platform/error.h"

namespace nuv::yot::api {

// Sends one object-store operation for `bucket`, routed with a context of its own (the bucket
// and the given context's path-style switch). An answer in the 3xx range that was not followed
// is a service error with its status: no operation may read a redirect as success.
[[nodiscard]] platform::Result<void> sendOperation(nuv::Client& client, NuvRequest& request,
                                                   NuvResponse& response, const YotContext& given,
                                                   const std::string& bucket);
[[nodiscard]] platform::Result<void> sendOperationFromBytes(nuv::Client& client,
                                                            NuvRequest& request,
                                                            NuvResponse& response,
                                                            const YotContext& given,
                                                            const std::string& bucket,
                                                            std::string_view content);

// Refuses an empty object name, so that an object call never turns into a bucket call.
[[nodiscard]] platform::Result<void> requireObjectName(const std::string& object);

// A refusal of arguments before anything is sent.
std::unexpected<platform::Error> clientError(std::string message);

}  // namespace nuv::yot::api
