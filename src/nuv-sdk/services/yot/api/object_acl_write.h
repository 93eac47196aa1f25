#pragma once

#include <string>
#include <vector>

#include "nuv-sdk/nuv/body.h"
#include "nuv-sdk/nuv/nuv_client.h"
#include "nuv-sdk/services/yot/api/object_acl.h"
#include "nuv-sdk/services/yot/api/yot_context.h"
#include "platform/error.h"

namespace nuv::yot::api {

struct PutObjectAclArgs {
  std::vector<GrantType> AccessControlList;
  NUV_JSON_FIELDS(f("accessControlList", self.AccessControlList))
};

// Sets the object's ACL in exactly one way: a canned ACL (one outside the three known values
// sends no header), read grantees, full-control grantees or a JSON body; none or several
// are refused.
platform::Result<void> PutObjectAcl(nuv::Client& client, const std::string& bucket,
                                                  const std::string& object,
                                                  const std::string& cannedAcl, const Body* body,
                                                  const std::vector<std::string>& grantRead,
                                                  const std::vector<std::string>& grantFullControl,
                                                  const YotContext& context);

platform::Result<void> DeleteObjectAcl(nuv::Client& client,
                                                     const std::string& bucket,
                                                     const std::string& object,
                                                     const YotContext& context);

}  // namespace nuv::yot::api
