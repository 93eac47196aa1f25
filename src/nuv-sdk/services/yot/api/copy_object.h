#pragma once

#include <cstdint>
#include <string>

#include "nuv-sdk/nuv/nuv_client.h"
#include "nuv-sdk/services/yot/api/object_meta.h"
#include "nuv-sdk/services/yot/api/shared_records.h"
#include "nuv-sdk/services/yot/api/yot_context.h"
#include "platform/error.h"

namespace nuv::yot::api {

// Arguments of a server-side copy. Of the metadata fields the copy sends CacheControl,
// ContentDisposition, ContentEncoding, ContentLength, ContentRange, ContentType, ContentMD5,
// ContentSha256, Expires, LastModified, ETag, UserMeta, StorageClass, NextAppendOffset and
// ObjectType.
struct CopyObjectArgs : ObjectMeta {
  std::string MetadataDirective;  // "copy" or "replace"
  std::string IfMatch;
  std::string IfNoneMatch;
  std::string IfModifiedSince;
  std::string IfUnmodifiedSince;
  int64_t TrafficLimit = 0;
  std::string CannedAcl;         // an unknown value is dropped
  std::string TaggingDirective;  // "copy" or "replace"; any other value is dropped
  std::string ObjectTagging;     // an invalid tagging is dropped
};

// Copies `source` ("/" + source bucket + "/" + source object) to the object. A
// "x-nuv-version-id" answer header takes the place of the document's version id.
platform::Result<CopyObjectResult> CopyObject(nuv::Client& client,
                                                            const std::string& bucket,
                                                            const std::string& object,
                                                            const std::string& source,
                                                            const CopyObjectArgs* args,
                                                            const YotContext& context);

}  // namespace nuv::yot::api
