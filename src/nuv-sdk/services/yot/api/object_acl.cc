/*
 * Reads an object's access-control list: after refusing an empty object name, it sends a GET on
 * the object's path with an empty "acl" query parameter and decodes the JSON answer into grant
 * records.
 */
#include "nuv-sdk/services/yot/api/object_acl.h"

#include "nuv-sdk/nuv/nuv_request.h"
#include "nuv-sdk/nuv/nuv_response.h"
#include "nuv-sdk/services/yot/api/operation.h"
#include "nuv-sdk/services/yot/api/routing.h"

namespace nuv::yot::api {

platform::Result<GetObjectAclResult> GetObjectAcl(nuv::Client& client, const std::string& bucket,
                                                  const std::string& object,
                                                  const YotContext& context) {
  if (auto named = requireObjectName(object); !named) return platform::Fail(named.error());
  NuvRequest request = newRequest("GET", getObjectUri(bucket, object));
  request.SetParam("acl", "");
  return sendForJson<GetObjectAclResult>(client, request, context, bucket);
}

}  // namespace nuv::yot::api
