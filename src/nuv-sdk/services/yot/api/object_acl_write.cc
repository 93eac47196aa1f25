#include "nuv-sdk/services/yot/api/object_acl_write.h"

#include "nuv-sdk/nuv/nuv_request.h"
#include "nuv-sdk/services/yot/api/operation.h"
#include "nuv-sdk/services/yot/api/request_rules.h"
#include "nuv-sdk/services/yot/api/routing.h"

namespace nuv::yot::api {
namespace {

// id="a",id="b"
std::string granteeList(const std::vector<std::string>& ids) {
  std::string list;
  for (const auto& id : ids) list += (list.empty() ? "" : ",") + std::string("id=\"") + id + "\"";
  return list;
}

}  // namespace

platform::Result<void> PutObjectAcl(nuv::Client& client, const std::string& bucket,
                                    const std::string& object, const std::string& cannedAcl,
                                    const Body* body, const std::vector<std::string>& grantRead,
                                    const std::vector<std::string>& grantFullControl,
                                    const YotContext& context) {
  if (auto named = requireObjectName(object); !named) return named;
  const int ways = !cannedAcl.empty() + !grantRead.empty() + !grantFullControl.empty() + (body != nullptr);
  if (ways != 1) return clientError("YOT only support one acl setting method at the same time");
  NuvRequest request = newRequest("PUT", getObjectUri(bucket, object));
  request.SetParam("acl", "");
  validCannedAcl(request, cannedAcl);
  if (!grantRead.empty()) request.SetHeader("x-nuv-grant-read", granteeList(grantRead));
  if (!grantFullControl.empty()) {
    request.SetHeader("x-nuv-grant-full-control", granteeList(grantFullControl));
  }
  if (body) {
    request.SetHeader("Content-Type", "application/json;charset=utf-8");
    request.SetBody(*body);
  }
  return sendForNothing(client, request, context, bucket);
}

platform::Result<void> DeleteObjectAcl(nuv::Client& client, const std::string& bucket,
                                       const std::string& object, const YotContext& context) {
  if (auto named = requireObjectName(object); !named) return named;
  NuvRequest request = newRequest("DELETE", getObjectUri(bucket, object));
  request.SetParam("acl", "");
  return sendForNothing(client, request, context, bucket);
}

}  // namespace nuv::yot::api
