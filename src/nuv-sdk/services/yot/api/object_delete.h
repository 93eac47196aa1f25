#pragma once

#include <string>
#include <vector>

#include "nuv-sdk/nuv/body.h"
#include "nuv-sdk/nuv/nuv_client.h"
#include "nuv-sdk/services/yot/api/json_fields.h"
#include "nuv-sdk/services/yot/api/yot_context.h"
#include "platform/error.h"

namespace nuv::yot::api {

struct DeleteObjectArgs {
  std::string Key;
  NUV_JSON_FIELDS(f("key", self.Key))
};

struct DeleteMultipleObjectsArgs {
  std::vector<DeleteObjectArgs> Objects;
  NUV_JSON_FIELDS(f("objects", self.Objects))
};

// One object a multi-delete did not delete.
struct DeleteObjectResult {
  std::string Key;
  std::string Code;
  std::string Message;
  NUV_JSON_FIELDS(f("key", self.Key); f("code", self.Code); f("message", self.Message))
};

struct DeleteMultipleObjectsResult {
  std::vector<DeleteObjectResult> Errors;
  NUV_JSON_FIELDS(f("errors", self.Errors))
};

// Deletes the object, or one version of it when versionId is not empty.
platform::Result<void> DeleteObject(nuv::Client& client, const std::string& bucket,
                                                  const std::string& object,
                                                  const std::string& versionId,
                                                  const YotContext& context);

// Deletes the objects the body's document lists; the result names those not deleted.
platform::Result<DeleteMultipleObjectsResult> DeleteMultipleObjects(
    nuv::Client& client, const std::string& bucket, const Body* body, const YotContext& context);

// The multi-delete document of the keys, in their order; an empty list is refused.
platform::Result<std::string> deleteKeysDocument(const std::vector<std::string>& keys);

}  // namespace nuv::yot::api
