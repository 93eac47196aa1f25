#pragma once

#include <string>

#include "nuv-sdk/services/yot/api/json_fields.h"

namespace nuv::yot::api {

// Small records that several operations' answers share.

struct OwnerType {
  std::string Id;           // "id"
  std::string DisplayName;  // "displayName"

  NUV_JSON_FIELDS(f("id", self.Id); f("displayName", self.DisplayName))
};

struct PrefixType {
  std::string Prefix;  // "prefix"

  NUV_JSON_FIELDS(f("prefix", self.Prefix))
};

// The answer of an object copy and of a part copy.
struct CopyObjectResult {
  std::string LastModified;  // "lastModified"
  std::string ETag;          // "eTag"
  std::string VersionId;     // "versionId"

  NUV_JSON_FIELDS(f("lastModified", self.LastModified); f("eTag", self.ETag);
                  f("versionId", self.VersionId))
};

}  // namespace nuv::yot::api
