/*
 * Deletes objects one at a time or in batches. DeleteObject sends a DELETE on the object path and
 * names a version only when one is given. DeleteMultipleObjects posts a caller-built JSON document
 * to the bucket with a "delete" parameter and reads back the objects that failed.
 * deleteKeysDocument builds that document from a key list.
 */
#include "nuv-sdk/services/yot/api/object_delete.h"

#include "nuv-sdk/nuv/nuv_request.h"
#include "nuv-sdk/nuv/nuv_response.h"
#include "nuv-sdk/services/yot/api/operation.h"
#include "nuv-sdk/services/yot/api/request_rules.h"
#include "nuv-sdk/services/yot/api/routing.h"

namespace nuv::yot::api {

platform::Result<void> DeleteObject(nuv::Client& client, const std::string& bucket,
                                    const std::string& object, const std::string& versionId,
                                    const YotContext& context) {
  if (auto named = requireObjectName(object); !named) return named;
  NuvRequest request = newRequest("DELETE", getObjectUri(bucket, object));
  // An empty versionId sends no parameter, so the request acts on the object as a whole.
  if (!versionId.empty()) request.SetParam("versionId", versionId);
  return sendForNothing(client, request, context, bucket);
}

platform::Result<DeleteMultipleObjectsResult> DeleteMultipleObjects(nuv::Client& client,
                                                                    const std::string& bucket,
                                                                    const Body* body,
                                                                    const YotContext& context) {
  // The batch call addresses the bucket, so it checks the bucket name rather than an object name.
  if (auto named = requireBucketName(bucket); !named) return platform::Fail(named.error());
  NuvRequest request = newRequest("POST", getBucketUri(bucket));
  request.SetParam("delete", "");
  request.SetHeader("Content-Type", "application/json; charset=utf-8");
  if (!body) return clientError("DeleteMultipleObjects body should not be emtpy");
  setLargeBodyExpect(request, body->Size());
  request.SetBody(*body);
  NuvResponse response;
  if (auto sent = sendOperation(client, request, response, context, bucket); !sent) {
    return platform::Fail(sent.error());
  }
  DeleteMultipleObjectsResult result;
  // An answer without a body means every object was deleted.
  if (response.Header("Content-Length") == "0") return result;
  if (auto parsed = response.ParseJsonBody(result); !parsed) return platform::Fail(parsed.error());
  return result;
}

platform::Result<std::string> deleteKeysDocument(const std::vector<std::string>& keys) {
  if (keys.empty()) return platform::Fail("the key list to be deleted is empty");
  DeleteMultipleObjectsArgs args;
  // Keys go in their given order with duplicates kept: {"a","b"} encodes as objects
  // [{key:"a"},{key:"b"}].
  for (const auto& key : keys) args.Objects.push_back({key});
  return encodeJson(args);
}

}  // namespace nuv::yot::api
