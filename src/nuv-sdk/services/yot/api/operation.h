#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "nuv-sdk/nuv/nuv_client.h"
#include "nuv-sdk/nuv/nuv_request.h"
#include "nuv-sdk/nuv/nuv_response.h"
#include "nuv-sdk/services/yot/api/request_rules.h"
#include "nuv-sdk/services/yot/api/yot_context.h"
#include "platform/error.h"

namespace nuv::yot::api {

// Sends one object-store operation for `bucket`, routed with a context of its own (the bucket
// and the given context's path-style switch). An answer in the 3xx range that was not followed
// is a service error with its status: no operation may read a redirect as success.
platform::Result<void> sendOperation(nuv::Client& client, NuvRequest& request,
                                                   NuvResponse& response, const YotContext& given,
                                                   const std::string& bucket);
platform::Result<void> sendOperationFromBytes(nuv::Client& client,
                                                            NuvRequest& request,
                                                            NuvResponse& response,
                                                            const YotContext& given,
                                                            const std::string& bucket,
                                                            std::string_view content);

// Sends, then decodes the JSON answer into T; the answer body is closed either way. An
// answer-header step, when given, then completes the result from the answer's headers.
template <class T, class FromHeaders = std::nullptr_t>
platform::Result<T> sendForJson(nuv::Client& client, NuvRequest& request,
                                              const YotContext& given, const std::string& bucket,
                                              FromHeaders fromHeaders = nullptr) {
  NuvResponse response;
  if (auto sent = sendOperation(client, request, response, given, bucket); !sent) {
    return platform::Fail(sent.error());
  }
  T result;
  if (auto parsed = response.ParseJsonBody(result); !parsed) return platform::Fail(parsed.error());
  if constexpr (!std::is_null_pointer_v<FromHeaders>) fromHeaders(result, response);
  return result;
}

// An answer-header step for sendForJson: the answer header `name` (a service-specific name),
// when present, replaces `field` of the result.
template <class T>
auto headerReplaces(const std::string& name, std::string T::*field) {
  return [key = toHttpHeaderKey(name), field](T& result, const NuvResponse& answer) {
    std::string value = answer.Header(key);
    if (!value.empty()) result.*field = std::move(value);
  };
}

// Sends an operation whose answer carries no result.
platform::Result<void> sendForNothing(nuv::Client& client, NuvRequest& request,
                                                    const YotContext& given,
                                                    const std::string& bucket);

// Refuses an empty object name, so that an object call never turns into a bucket call.
platform::Result<void> requireObjectName(const std::string& object);
// Refuses an empty bucket name, so that a bucket call never turns into a call on the account.
platform::Result<void> requireBucketName(const std::string& bucket);

// A request with the method on the path, e.g. getBucketUri(bucket).
NuvRequest newRequest(const char* method, std::string path);

// A refusal of arguments before anything is sent.
std::unexpected<platform::Error> clientError(std::string message);

}  // namespace nuv::yot::api
