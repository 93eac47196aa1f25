/*
 * Declares the JSON records of an object's access-control list and the call that reads it. A list
 * is an array of grants. A grant names grantees by id, permissions, resources and excluded
 * resources, a condition made of IP addresses, referer values and VPC ids, and an effect. Each
 * record's NUV_JSON_FIELDS line binds its members to the lower-camel JSON keys used to decode
 * answers and, through PutObjectAclArgs, to encode a list.
 */
#pragma once

#include <string>
#include <vector>

#include "nuv-sdk/nuv/nuv_client.h"
#include "nuv-sdk/services/yot/api/json_fields.h"
#include "nuv-sdk/services/yot/api/yot_context.h"
#include "platform/error.h"

namespace nuv::yot::api {

struct GranteeType {
  std::string Id;  // "*" stands for everyone

  NUV_JSON_FIELDS(f("id", self.Id))
};

struct AclRefererType {
  std::vector<std::string> StringLike;
  std::vector<std::string> StringEquals;

  NUV_JSON_FIELDS(f("stringLike", self.StringLike); f("stringEquals", self.StringEquals))
};

struct AclCondType {
  std::vector<std::string> IpAddress;
  AclRefererType Referer;
  std::vector<std::string> VpcId;

  NUV_JSON_FIELDS(f("ipAddress", self.IpAddress); f("referer", self.Referer);
                  f("vpcId", self.VpcId))
};

// One grant: grantees, permissions, resources, condition and effect.
struct GrantType {
  std::vector<GranteeType> Grantee;
  std::vector<std::string> Permission;
  std::vector<std::string> Resource;
  std::vector<std::string> NotResource;
  AclCondType Condition;
  std::string Effect;

  // Only resource, notResource and effect are marked omitEmpty, so they are left out when empty,
  // while grantee, permission and condition are always written.
  NUV_JSON_FIELDS(f("grantee", self.Grantee); f("permission", self.Permission);
                  f.omitEmpty("resource", self.Resource);
                  f.omitEmpty("notResource", self.NotResource); f("condition", self.Condition);
                  f.omitEmpty("effect", self.Effect))
};

struct GetObjectAclResult {
  std::vector<GrantType> AccessControlList;

  NUV_JSON_FIELDS(f("accessControlList", self.AccessControlList))
};

// Reads the object's ACL.
platform::Result<GetObjectAclResult> GetObjectAcl(nuv::Client& client,
                                                                const std::string& bucket,
                                                                const std::string& object,
                                                                const YotContext& context);

}  // namespace nuv::yot::api
