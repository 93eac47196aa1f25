#pragma once

#include <string>
#include <string_view>

#include "nuv-sdk/nuv/nuv_client.h"
#include "nuv-sdk/nuv/nuv_request.h"
#include "nuv-sdk/nuv/nuv_response.h"
#include "nuv-sdk/services/yot/api/yot_context.h"
#include "platform/error.h"

namespace nuv::yot::api {

// Routes the request for the context (keeping the caller's path), sends it through the client
// with its retries, and resends it once to the configuration's backup endpoint, with the same
// complete body, after a client error or a 500, 502, 503 or 400 "Http400" answer.
platform::Result<void> SendRequest(nuv::Client& client, NuvRequest& request,
                                                 NuvResponse& response, const YotContext& context);

// The same with the body read afresh from content for every attempt and the resend.
platform::Result<void> SendRequestFromBytes(nuv::Client& client, NuvRequest& request,
                                                          NuvResponse& response,
                                                          const YotContext& context,
                                                          std::string_view content);

}  // namespace nuv::yot::api
