#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "nuv-sdk/nuv/nuv_response.h"

namespace nuv::yot::api {

// An object's metadata as the answer headers of a get or a head give it; a field whose
// header is absent stays empty.
struct ObjectMeta {
  std::string CacheControl;
  std::string ContentDisposition;
  std::string ContentEncoding;
  int64_t ContentLength = 0;
  std::string ContentRange;
  std::string ContentType;
  std::string ContentMD5;
  std::string ContentSha256;
  std::string ContentCrc32;
  std::string Expires;
  std::string LastModified;
  std::string ETag;
  std::map<std::string, std::string> UserMeta;  // keys in canonical case ("My-Key")
  std::string StorageClass;
  std::string NextAppendOffset;
  std::string ObjectType;
  std::string NuvRestore;     // head only
  std::string NuvObjectType;  // never filled
  std::string VersionId;      // get only
};

enum class MetaSource { kGet, kHead };

// Reads the metadata fields from an answer's headers.
ObjectMeta readObjectMeta(const NuvResponse& response, MetaSource source);

}  // namespace nuv::yot::api
