#pragma once

#include <string>
#include <string_view>

#include "nuv-sdk/services/yot/api/object_acl.h"
#include "sourcesdk/answers.h"

// Which canned ACL the destination takes over from a source object's ACL ("SAME_AS_SOURCE").
namespace worker {

// The destination ACL value that asks for the takeover.
inline constexpr std::string_view kSameAsSourceACL = "SAME_AS_SOURCE";

// "public-read" when some grant of a yot ACL names only everyone ("*") and includes READ;
// otherwise "private".
std::string YotCannedAcl(const nuv::yot::api::GetObjectAclResult& acl);

// "public-read" when some grant gives READ to the all-users group of the service (a grantee
// of type "Group" with that URI); otherwise "private". Grants to a user, whatever its id or
// name, never make an object public.
std::string AllUsersReadCannedAcl(const sourcesdk::AccessControlPolicy& policy, std::string_view allUsersGroupUri);

}  // namespace worker
