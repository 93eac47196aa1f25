/*
 * Writes and removes an object's access-control list. PutObjectAcl accepts exactly one of four
 * ways to state the list and turns grantee-id lists into quoted header values through setGrantees
 * and granteeList. It then sends a PUT with an empty "acl" parameter, while DeleteObjectAcl sends
 * a DELETE on the same resource. Both refuse an empty object name before building anything, and
 * both send through sendForNothing, so no answer body is read.
 */
#include "nuv-sdk/services/yot/api/object_acl_write.h"

#include <algorithm>

#include "nuv-sdk/nuv/nuv_request.h"
#include "nuv-sdk/services/yot/api/operation.h"
#include "nuv-sdk/services/yot/api/request_rules.h"
#include "nuv-sdk/services/yot/api/routing.h"
#include "platform/sprintf.h"

namespace nuv::yot::api {
namespace {

// id="a",id="b". An id holding a double quote, a comma, a backslash or a control character
// could close its quotes early and name grantees of its own, so it is refused.
platform::Result<std::string> granteeList(const std::vector<std::string>& ids) {
  // Example: ids {"a","b"} give id="a",id="b", with a comma in front of every id but the first;
  // one refused id fails the whole list.
  std::string list;
  for (const auto& id : ids) {
    const bool unsafe = std::any_of(id.begin(), id.end(), [](char c) {
      const auto u = static_cast<unsigned char>(c);
      return c == '"' || c == ',' || c == '\\' || u < 0x20 || u == 0x7f;
    });
    if (unsafe) return clientError(platform::Sprintf("invalid grantee id %q", id));
    list += (list.empty() ? "" : ",") + std::string("id=\"") + id + "\"";
  }
  return list;
}

platform::Result<void> setGrantees(NuvRequest& request, const char* header, const std::vector<std::string>& ids) {
  // An empty list sets no header and succeeds, since the way-count in PutObjectAcl has already
  // decided which single way is in use.
  if (ids.empty()) return {};
  auto list = granteeList(ids);
  if (!list) return platform::Fail(list.error());
  request.SetHeader(header, *list);
  return {};
}

}  // namespace

platform::Result<void> PutObjectAcl(nuv::Client& client, const std::string& bucket,
                                    const std::string& object, const std::string& cannedAcl,
                                    const Body* body, const std::vector<std::string>& grantRead,
                                    const std::vector<std::string>& grantFullControl,
                                    const YotContext& context) {
  if (auto named = requireObjectName(object); !named) return named;
  // Each term adds 0 or 1; a canned ACL plus read grantees counts 2 and is refused, and so is a
  // count of 0.
  const int ways = !cannedAcl.empty() + !grantRead.empty() + !grantFullControl.empty() + (body != nullptr);
  if (ways != 1) return clientError("YOT only support one acl setting method at the same time");
  NuvRequest request = newRequest("PUT", getObjectUri(bucket, object));
  request.SetParam("acl", "");
  validCannedAcl(request, cannedAcl);
  if (auto read = setGrantees(request, "x-nuv-grant-read", grantRead); !read) return read;
  if (auto full = setGrantees(request, "x-nuv-grant-full-control", grantFullControl); !full) return full;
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
