/*
 * Implements object reads: GetObject sends a GET and hands the caller the open answer inside its
 * result, and GetObjectMeta sends a HEAD and keeps only the metadata. Both fill the ObjectMeta
 * part of their result through readObjectMeta, which is told which kind of request produced the
 * answer.
 */
#include "nuv-sdk/services/yot/api/get_object.h"

#include "nuv-sdk/nuv/nuv_error.h"
#include "nuv-sdk/nuv/nuv_request.h"
#include "nuv-sdk/services/yot/api/operation.h"
#include "nuv-sdk/services/yot/api/routing.h"
#include "nuv-sdk/services/yot/api/tables.h"

namespace nuv::yot::api {

platform::Result<GetObjectResult> GetObject(nuv::Client& client, const std::string& bucket,
                                            const std::string& object,
                                            const std::map<std::string, std::string>* responseHeaders,
                                            const std::vector<int64_t>& ranges,
                                            const YotContext& context) {
  if (object.empty()) return platform::Fail("Get Object don't accept \"\" as a parameter");
  NuvRequest request;
  request.SetMethod("GET");
  request.SetUri(getObjectUri(bucket, object));
  if (responseHeaders) {
    // Names in GET_OBJECT_ALLOWED_RESPONSE_HEADERS become query parameters prefixed with
    // "response", so ContentType would become responseContentType. Names starting with x-nuv- pass
    // through unchanged, and any other name is dropped.
    for (const auto& [name, value] : *responseHeaders) {
      if (GET_OBJECT_ALLOWED_RESPONSE_HEADERS.count(name)) {
        request.SetParam("response" + name, value);
      } else if (name.starts_with("x-nuv-")) {
        request.SetParam(name, value);
      }
    }
  }
  // With one value {100}, the header is "bytes=100-". With two values {0, 99}, it is "bytes=0-99".
  // Values past the second are ignored, and an empty list reads the whole object.
  if (ranges.size() == 1) {
    request.SetHeader("Range", "bytes=" + std::to_string(ranges[0]) + "-");
  } else if (ranges.size() >= 2) {
    request.SetHeader("Range", "bytes=" + std::to_string(ranges[0]) + "-" + std::to_string(ranges[1]));
  }

  // The answer lives on the heap because the result takes ownership of it, so its body stays
  // readable after return. GetObjectMeta below keeps a stack answer because nothing outlives the
  // call.
  auto response = std::make_unique<NuvResponse>();
  if (auto sent = sendOperation(client, request, *response, context, bucket); !sent) {
    return platform::Fail(sent.error());
  }
  GetObjectResult result;
  static_cast<ObjectMeta&>(result) = readObjectMeta(*response, MetaSource::kGet);
  result.ContentLanguage = response->Header("Content-Language");
  result.Answer = std::move(response);
  return result;
}

platform::Result<GetObjectMetaResult> GetObjectMeta(nuv::Client& client, const std::string& bucket,
                                                    const std::string& object,
                                                    const YotContext& context) {
  if (auto named = requireObjectName(object); !named) return platform::Fail(named.error());
  NuvRequest request;
  request.SetMethod("HEAD");
  request.SetUri(getObjectUri(bucket, object));
  NuvResponse response;
  if (auto sent = sendOperation(client, request, response, context, bucket); !sent) {
    return platform::Fail(sent.error());
  }
  GetObjectMetaResult result;
  static_cast<ObjectMeta&>(result) = readObjectMeta(response, MetaSource::kHead);
  return result;
}

}  // namespace nuv::yot::api
