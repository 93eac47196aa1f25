/*
 * Fills an ObjectMeta from an answer's header map. Each field is looked up under one fixed header
 * name, and an absent header gives an empty string. Two fields depend on whether the answer came
 * from a head or a get, and every header carrying the user-metadata prefix becomes one UserMeta
 * entry.
 */
#include "nuv-sdk/services/yot/api/object_meta.h"

#include "nuv-sdk/services/yot/api/request_rules.h"

namespace nuv::yot::api {

ObjectMeta readObjectMeta(const NuvResponse& response, MetaSource source) {
  const std::map<std::string, std::string> headers = response.Headers();
  // Standard names are given in their canonical form; service-specific ones are converted.
  auto get = [&headers](const std::string& name) {
    const auto it = headers.find(name.starts_with("x-nuv-") ? toHttpHeaderKey(name) : name);
    return it == headers.end() ? std::string() : it->second;
  };
  ObjectMeta meta;
  meta.CacheControl = get("Cache-Control");
  meta.ContentDisposition = get("Content-Disposition");
  meta.ContentEncoding = get("Content-Encoding");
  // A length that is absent or does not parse becomes 0.
  meta.ContentLength = parseDecimalInt64(get("Content-Length")).value_or(0);
  meta.ContentRange = get("Content-Range");
  meta.ContentType = get("Content-Type");
  meta.ContentMD5 = get("Content-Md5");
  meta.ContentSha256 = get("x-nuv-content-sha256");
  meta.ContentCrc32 = get("x-nuv-content-crc32");
  meta.Expires = get("Expires");
  meta.LastModified = get("Last-Modified");
  meta.ETag = trimETag(get("Etag"));
  meta.StorageClass = get("x-nuv-storage-class");
  meta.NextAppendOffset = get("x-nuv-next-append-offset");
  meta.ObjectType = get("x-nuv-object-type");
  if (source == MetaSource::kHead) meta.NuvRestore = get("x-nuv-restore");
  if (source == MetaSource::kGet) meta.VersionId = get("x-nuv-version-id");
  // The prefix gets the same conversion as the map's keys, so the text after it is stored as the
  // user key.
  const std::string prefix = toHttpHeaderKey("x-nuv-meta-");
  for (const auto& [name, value] : headers) {
    if (name.starts_with(prefix)) meta.UserMeta[name.substr(prefix.size())] = value;
  }
  return meta;
}

}  // namespace nuv::yot::api
