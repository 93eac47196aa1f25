/*
 * Writes, reads and removes an object's tags through requests that taggingRequest builds on the
 * object path with an empty "tagging" parameter. Every read path ends in tagsOfDocument, which
 * digs the tag object out of the answer document. That holds for a live GET as well as for raw
 * answer text handed to ParseObjectTagResult. Each call refuses an empty object name first, and
 * put and delete read no answer body.
 */
#include "nuv-sdk/services/yot/api/object_tag.h"

#include "nuv-sdk/nuv/body.h"
#include "nuv-sdk/nuv/nuv_request.h"
#include "nuv-sdk/nuv/nuv_response.h"
#include "nuv-sdk/services/yot/api/json_fields.h"
#include "nuv-sdk/services/yot/api/operation.h"
#include "nuv-sdk/services/yot/api/routing.h"

namespace nuv::yot::api {
namespace {

platform::Result<nlohmann::json> tagsOfDocument(const nlohmann::json& doc) {
  // Example: {"tagSet":[{"tagInfo":{"k":"v"}}]} yields {"k":"v"}; an absent, non-array or empty
  // tagSet fails, and entries after the first are never read.
  const nlohmann::json* tagSet = findKey(doc, "tagSet");
  if (!tagSet || !tagSet->is_array() || tagSet->empty()) return platform::Fail("decode tagSet error");
  const nlohmann::json& first = (*tagSet)[0];
  if (!first.is_object()) return platform::Fail("decode tagInfo error");
  const nlohmann::json* tagInfo = findKey(first, "tagInfo");
  if (!tagInfo || !tagInfo->is_object()) return platform::Fail("decode tags error");
  return *tagInfo;
}

NuvRequest taggingRequest(const char* method, const std::string& bucket,
                          const std::string& object) {
  NuvRequest request = newRequest(method, getObjectUri(bucket, object));
  request.SetParam("tagging", "");
  return request;
}

}  // namespace

platform::Result<nlohmann::json> ParseObjectTagResult(std::string_view raw) {
  nlohmann::json doc;
  // A parse error becomes a failure carrying the library's message instead of escaping as an
  // exception.
  try {
    doc = nlohmann::json::parse(raw);
  } catch (const nlohmann::json::exception& e) {
    return platform::Fail(e.what());
  }
  return tagsOfDocument(doc);
}

platform::Result<void> PutObjectTag(nuv::Client& client, const std::string& bucket,
                                    const std::string& object, const PutObjectTagArgs* tags,
                                    const YotContext& context) {
  if (auto named = requireObjectName(object); !named) return named;
  // A null tags pointer is encoded as the JSON null document; if no body can be made, the call
  // ends before any request is built.
  auto body = NewBodyFromString(encodeJsonOrNull(tags));
  if (!body) return platform::Fail(body.error());
  NuvRequest request = taggingRequest("PUT", bucket, object);
  request.SetBody(*body);
  return sendForNothing(client, request, context, bucket);
}

platform::Result<nlohmann::json> GetObjectTag(nuv::Client& client, const std::string& bucket,
                                              const std::string& object,
                                              const YotContext& context) {
  if (auto named = requireObjectName(object); !named) return platform::Fail(named.error());
  NuvRequest request = taggingRequest("GET", bucket, object);
  NuvResponse response;
  if (auto sent = sendOperation(client, request, response, context, bucket); !sent) {
    return platform::Fail(sent.error());
  }
  // The answer is read as a generic document rather than a record, because tag keys are arbitrary.
  auto doc = response.ReadJsonBody();
  if (!doc) return platform::Fail(doc.error());
  return tagsOfDocument(*doc);
}

platform::Result<void> DeleteObjectTag(nuv::Client& client, const std::string& bucket,
                                       const std::string& object, const YotContext& context) {
  if (auto named = requireObjectName(object); !named) return named;
  NuvRequest request = taggingRequest("DELETE", bucket, object);
  return sendForNothing(client, request, context, bucket);
}

}  // namespace nuv::yot::api
