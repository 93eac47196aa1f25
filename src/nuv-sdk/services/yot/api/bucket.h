#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nuv-sdk/nuv/nuv_client.h"
#include "nuv-sdk/nuv/nuv_response.h"
#include "nuv-sdk/services/yot/api/json_fields.h"
#include "nuv-sdk/services/yot/api/shared_records.h"
#include "nuv-sdk/services/yot/api/yot_context.h"
#include "platform/error.h"

namespace nuv::yot::api {

struct BucketSummaryType {
  std::string Name;
  std::string Location;  // the bucket's region
  std::string CreationDate;

  NUV_JSON_FIELDS(f("name", self.Name); f("location", self.Location);
                  f("creationDate", self.CreationDate))
};

struct ListBucketsResult {
  OwnerType Owner;
  std::vector<BucketSummaryType> Buckets;

  NUV_JSON_FIELDS(f("owner", self.Owner); f("buckets", self.Buckets))
};

// Arguments of the object listings, sent as query parameters.
struct ListObjectsArgs {
  std::string Delimiter;
  std::string Marker;
  int64_t MaxKeys = 0;  // 0: the service's page of 1000
  std::string Prefix;
  std::string VersionIdMarker;  // version listing only
};

struct ObjectSummaryType {
  std::string Key;
  std::string LastModified;
  std::string ETag;
  int64_t Size = 0;
  std::string StorageClass;
  OwnerType Owner;
  std::string VersionId;
  int64_t IsLatest = 0;

  NUV_JSON_FIELDS(f("key", self.Key); f("lastModified", self.LastModified); f("eTag", self.ETag);
                  f("size", self.Size); f("storageClass", self.StorageClass);
                  f("owner", self.Owner); f.omitEmpty("versionId", self.VersionId);
                  f.omitEmpty("isLatest", self.IsLatest))
};

// One page of an object or version listing; a truncated page is continued by asking again
// with Marker = NextMarker (and VersionIdMarker = NextVersionidMarker for versions).
struct ListObjectsResult {
  std::string Name;
  std::string Prefix;
  std::string Delimiter;
  std::string Marker;
  std::string NextMarker;
  std::string NextVersionidMarker;
  int64_t MaxKeys = 0;
  bool IsTruncated = false;
  std::vector<ObjectSummaryType> Contents;
  std::vector<PrefixType> CommonPrefixes;

  NUV_JSON_FIELDS(f("name", self.Name); f("prefix", self.Prefix); f("delimiter", self.Delimiter);
                  f("marker", self.Marker); f.omitEmpty("nextMarker", self.NextMarker);
                  f.omitEmpty("nextVersionidMarker", self.NextVersionidMarker);
                  f("maxKeys", self.MaxKeys); f("isTruncated", self.IsTruncated);
                  f("contents", self.Contents); f("commonPrefixes", self.CommonPrefixes))
};

// Arguments of bucket creation; TagList travels as the header "x-nuv-tag-list".
struct PutBucketArgs {
  std::string TagList;
  bool EnableMultiAz = false;
  std::string LccLocation;
  bool EnableDedicated = false;

  NUV_JSON_FIELDS(f("enableMultiAz", self.EnableMultiAz);
                  f.omitEmpty("lccLocation", self.LccLocation);
                  f.omitEmpty("enableDedicated", self.EnableDedicated))
};

struct LocationType {
  std::string LocationConstraint;

  NUV_JSON_FIELDS(f("locationConstraint", self.LocationConstraint))
};

// A bucket head's outcome with the answer it came with: a refused head's answer still tells
// the bucket's type.
struct HeadBucketAnswer {
  platform::Result<void> Outcome;
  NuvResponse Response;
};

// The account's buckets; always sent to the configured endpoint, never to a bucket's host.
platform::Result<ListBucketsResult> ListBuckets(nuv::Client& client,
                                                              const YotContext& context);

// One page of the bucket's objects; without args, or with MaxKeys 0, a page of 1000.
platform::Result<ListObjectsResult> ListObjects(nuv::Client& client,
                                                              const std::string& bucket,
                                                              const ListObjectsArgs* args,
                                                              const YotContext& context);
platform::Result<ListObjectsResult> ListObjectsVersions(nuv::Client& client,
                                                                      const std::string& bucket,
                                                                      const ListObjectsArgs* args,
                                                                      const YotContext& context);

HeadBucketAnswer HeadBucket(nuv::Client& client, const std::string& bucket,
                            const YotContext& context);

// Creates the bucket; without args the request has no body. Returns the answer's "Location".
platform::Result<std::string> PutBucket(nuv::Client& client,
                                                      const std::string& bucket,
                                                      const PutBucketArgs* args,
                                                      const YotContext& context);
platform::Result<void> DeleteBucket(nuv::Client& client, const std::string& bucket,
                                                  const YotContext& context);
// The bucket's region.
platform::Result<std::string> GetBucketLocation(nuv::Client& client,
                                                              const std::string& bucket,
                                                              const YotContext& context);

}  // namespace nuv::yot::api
