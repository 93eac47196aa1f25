#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "nuv-sdk/nuv/nuv_client.h"
#include "nuv-sdk/services/yot/api/json_fields.h"
#include "nuv-sdk/services/yot/api/yot_context.h"
#include "platform/error.h"

namespace nuv::yot::api {

struct ObjectTag {
  std::string Key;
  std::string Value;
  NUV_JSON_FIELDS(f("key", self.Key); f("value", self.Value))
};

struct ObjectTags {
  std::vector<ObjectTag> TagInfo;
  NUV_JSON_FIELDS(f("tagInfo", self.TagInfo))
};

// Tags are written as lists of pairs and read back as one object of tag key to value.
struct PutObjectTagArgs {
  std::vector<api::ObjectTags> ObjectTags;
  NUV_JSON_FIELDS(f("tagSet", self.ObjectTags))
};

// The tags of an object-tag answer: the "tagInfo" object of the first "tagSet" entry, tag key
// to JSON value.
platform::Result<nlohmann::json> ParseObjectTagResult(std::string_view raw);

// An absent record is sent as the document null.
platform::Result<void> PutObjectTag(nuv::Client& client, const std::string& bucket,
                                                  const std::string& object,
                                                  const PutObjectTagArgs* tags,
                                                  const YotContext& context);
platform::Result<nlohmann::json> GetObjectTag(nuv::Client& client,
                                                            const std::string& bucket,
                                                            const std::string& object,
                                                            const YotContext& context);
platform::Result<void> DeleteObjectTag(nuv::Client& client,
                                                     const std::string& bucket,
                                                     const std::string& object,
                                                     const YotContext& context);

}  // namespace nuv::yot::api
