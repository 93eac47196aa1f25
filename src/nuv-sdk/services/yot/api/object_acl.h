#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nuv-sdk/nuv/nuv_client.h"
#include "nuv-sdk/services/yot/api/yot_context.h"
#include "platform/error.h"

namespace nuv::yot::api {

struct GranteeType {
  std::string Id;  // "id"; "*" stands for everyone
};

struct AclRefererType {
  std::vector<std::string> StringLike;    // "stringLike"
  std::vector<std::string> StringEquals;  // "stringEquals"
};

struct AclCondType {
  std::vector<std::string> IpAddress;  // "ipAddress"
  AclRefererType Referer;              // "referer"
  std::vector<std::string> VpcId;      // "vpcId"
};

struct GrantType {
  std::vector<GranteeType> Grantee;      // "grantee"
  std::vector<std::string> Permission;   // "permission"
  std::vector<std::string> Resource;     // "resource"
  std::vector<std::string> NotResource;  // "notResource"
  AclCondType Condition;                 // "condition"
  std::string Effect;                    // "effect"
};

struct GetObjectAclResult {
  std::vector<GrantType> AccessControlList;  // "accessControlList"
};

void from_json(const nlohmann::json& j, GetObjectAclResult& r);

// Reads the object's ACL.
[[nodiscard]] platform::Result<GetObjectAclResult> GetObjectAcl(nuv::Client& client,
                                                                const std::string& bucket,
                                                                const std::string& object,
                                                                const YotContext& context);

}  // namespace nuv::yot::api
