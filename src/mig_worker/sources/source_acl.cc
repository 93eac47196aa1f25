/*
 * Turns a source object's ACL into the destination's canned ACL; only public read is carried over.
 */
#include "mig_worker/sources/source_acl.h"

#include <algorithm>

namespace worker {

std::string YotCannedAcl(const nuv::yot::api::GetObjectAclResult& acl) {
  for (const auto& grant : acl.AccessControlList) {
    // A grant that names anyone besides "*" is skipped.
    if (grant.Grantee.size() != 1 || grant.Grantee[0].Id != "*") continue;
    if (std::ranges::find(grant.Permission, "READ") != grant.Permission.end()) return "public-read";
  }
  return "private";
}

std::string AllUsersReadCannedAcl(const sourcesdk::AccessControlPolicy& policy, std::string_view allUsersGroupUri) {
  for (const auto& grant : policy.grants) {
    // The permission must be exactly "READ".
    if (grant.grantee_type == "Group" && grant.grantee_uri == allUsersGroupUri && grant.permission == "READ") {
      return "public-read";
    }
  }
  return "private";
}

}  // namespace worker
