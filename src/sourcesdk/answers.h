#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/http/headers.h"

// The answers of the source services, parsed into what the worker's adapters read.
namespace sourcesdk {

// Code, message and request id of an error answer in XML (<Error><Code>...) or JSON
// ({"Code": ...} or {"error": ...}); empty fields when the body holds none.
platform::ServiceErrorFields ParseErrorAnswer(std::string_view body);

// An object's metadata as a HEAD (or metadata) answer declares it. Absent headers stay empty.
struct ObjectHead {
  std::optional<std::string> cache_control;
  std::optional<std::string> content_disposition;
  std::optional<std::string> content_type;
  std::optional<std::string> content_md5;
  std::optional<int64_t> content_length;  // also empty when the header is not a number
  std::optional<std::string> last_modified;       // the header text
  std::optional<std::time_t> last_modified_time;  // the header read as an HTTP date
  std::optional<std::string> storage_class;       // <prefix>storage-class
  std::optional<std::string> restore;             // <prefix>restore
  // User metadata (<prefix>meta-NAME), NAME as received, in answer order.
  std::vector<std::pair<std::string, std::string>> metadata;
  // Every header of the answer.
  platform::http::Headers headers;
};

// prefix: the service's header prefix, "x-amz-", "x-obs-", "x-tos-", ...
ObjectHead ParseObjectHead(const platform::http::Headers& headers, std::string_view prefix);

// One grant of an object ACL. Empty fields when the answer gives none.
struct Grant {
  std::string grantee_type;  // "CanonicalUser", "Group"
  std::string grantee_id;
  std::string grantee_display_name;
  std::string grantee_uri;     // the group's URI (XML answers)
  std::string grantee_canned;  // the group's name ("AllUsers", TOS answers)
  std::string permission;      // "READ", "FULL_CONTROL", ...
};

struct AccessControlPolicy {
  std::string owner_id;
  std::string owner_display_name;
  std::vector<Grant> grants;
};

// <AccessControlPolicy><Owner/><AccessControlList><Grant><Grantee xsi:type=...>... as S3,
// KS3 and COS answer it; elements found by name whatever their namespace prefix.
platform::Result<AccessControlPolicy> ParseXmlAccessControlPolicy(std::string_view xml);
// {"Owner":{"ID":..},"Grants":[{"Grantee":{"Type":..,"Canned":..,"ID":..},"Permission":..}]}
// as TOS answers it.
platform::Result<AccessControlPolicy> ParseJsonAccessControlPolicy(std::string_view json);
// The canned ACL text of an OSS ACL answer (<AccessControlList><Grant>public-read</Grant>).
platform::Result<std::string> ParseOssObjectAcl(std::string_view xml);

}  // namespace sourcesdk
