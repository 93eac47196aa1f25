#include "nuv-sdk/services/yot/api/object_acl.h"

#include "nuv-sdk/nuv/nuv_request.h"
#include "nuv-sdk/nuv/nuv_response.h"
#include "nuv-sdk/services/yot/api/json_fields.h"
#include "nuv-sdk/services/yot/api/operation.h"
#include "nuv-sdk/services/yot/api/routing.h"

namespace nuv::yot::api {
void from_json(const nlohmann::json& j, GranteeType& r) { readField(j, "id", r.Id); }

void from_json(const nlohmann::json& j, AclRefererType& r) {
  readField(j, "stringLike", r.StringLike);
  readField(j, "stringEquals", r.StringEquals);
}

void from_json(const nlohmann::json& j, AclCondType& r) {
  readField(j, "ipAddress", r.IpAddress);
  readField(j, "referer", r.Referer);
  readField(j, "vpcId", r.VpcId);
}

void from_json(const nlohmann::json& j, GrantType& r) {
  readField(j, "grantee", r.Grantee);
  readField(j, "permission", r.Permission);
  readField(j, "resource", r.Resource);
  readField(j, "notResource", r.NotResource);
  readField(j, "condition", r.Condition);
  readField(j, "effect", r.Effect);
}

void from_json(const nlohmann::json& j, GetObjectAclResult& r) {
  readField(j, "accessControlList", r.AccessControlList);
}

platform::Result<GetObjectAclResult> GetObjectAcl(nuv::Client& client, const std::string& bucket,
                                                  const std::string& object,
                                                  const YotContext& context) {
  if (auto named = requireObjectName(object); !named) return std::unexpected(named.error());
  NuvRequest request;
  request.SetMethod("GET");
  request.SetUri(getObjectUri(bucket, object));
  request.SetParam("acl", "");
  NuvResponse response;
  if (auto sent = sendOperation(client, request, response, context, bucket); !sent) {
    return std::unexpected(sent.error());
  }
  GetObjectAclResult result;
  if (auto parsed = response.ParseJsonBody(result); !parsed) return std::unexpected(parsed.error());
  return result;
}

}  // namespace nuv::yot::api
