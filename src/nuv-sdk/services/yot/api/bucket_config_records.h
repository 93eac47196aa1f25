/*
 * Declares the JSON documents that the bucket sub-resource calls send and decode. Each struct
 * lists its members, and NUV_JSON_FIELDS binds each member to a key through f or f.omitEmpty.
 * Records nest: lifecycle rules hold a condition and an action, replication rules hold optional
 * descriptors, mirror rules hold header pairs and notifications hold apps. Where a put and a get
 * share one shape, a using alias makes them the same struct, so a fetched value already has the
 * put's type. Tags keep two separate structs because their keys differ.
 */
#pragma once

// The configuration documents of a bucket's sub-resources, with their JSON keys.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nuv-sdk/services/yot/api/json_fields.h"
#include "nuv-sdk/services/yot/api/object_acl.h"

namespace nuv::yot::api {

// Holds only the grant list, so the owner that GetBucketAclResult carries has no place here.
struct PutBucketAclArgs {
  std::vector<GrantType> AccessControlList;
  NUV_JSON_FIELDS(f("accessControlList", self.AccessControlList))
};

struct AclOwnerType {
  std::string Id;
  NUV_JSON_FIELDS(f("id", self.Id))
};

struct GetBucketAclResult {
  std::vector<GrantType> AccessControlList;
  AclOwnerType Owner;
  NUV_JSON_FIELDS(f("accessControlList", self.AccessControlList); f("owner", self.Owner))
};

// Holds where the logs go but no status, which only GetBucketLoggingResult carries.
struct PutBucketLoggingArgs {
  std::string TargetBucket;
  std::string TargetPrefix;
  NUV_JSON_FIELDS(f("targetBucket", self.TargetBucket); f("targetPrefix", self.TargetPrefix))
};

struct GetBucketLoggingResult {
  std::string Status;
  std::string TargetBucket;
  std::string TargetPrefix;
  NUV_JSON_FIELDS(f("status", self.Status); f.omitEmpty("targetBucket", self.TargetBucket);
                  f.omitEmpty("targetPrefix", self.TargetPrefix))
};

// This is the innermost part of a lifecycle rule's condition: a single date kept as text.
struct LifecycleConditionTimeType {
  std::string DateGreaterThan;
  NUV_JSON_FIELDS(f("dateGreaterThan", self.DateGreaterThan))
};

struct LifecycleConditionType {
  LifecycleConditionTimeType Time;
  NUV_JSON_FIELDS(f("time", self.Time))
};

struct LifecycleActionType {
  std::string Name;
  std::string StorageClass;
  NUV_JSON_FIELDS(f("name", self.Name); f.omitEmpty("storageClass", self.StorageClass))
};

// Every key here is bound with plain f, and storageClass inside the action is the only lifecycle
// key bound with f.omitEmpty.
struct LifecycleRuleType {
  std::string Id;
  std::string Status;
  std::vector<std::string> Resource;
  LifecycleConditionType Condition;
  LifecycleActionType Action;
  NUV_JSON_FIELDS(f("id", self.Id); f("status", self.Status); f("resource", self.Resource);
                  f("condition", self.Condition); f("action", self.Action))
};

// Lifecycle rules are written only from a caller's JSON text or body.
struct GetBucketLifecycleResult {
  // The list of rules sits under the singular key "rule".
  std::vector<LifecycleRuleType> Rule;
  NUV_JSON_FIELDS(f("rule", self.Rule))
};

struct StorageClassType {
  std::string StorageClass;
  NUV_JSON_FIELDS(f("storageClass", self.StorageClass))
};

// Serves as both the destination and the history-replication target, and all three of its keys use
// f.omitEmpty.
struct BucketReplicationDescriptor {
  std::string Bucket;
  std::string StorageClass;
  std::string Prefix;
  NUV_JSON_FIELDS(f.omitEmpty("bucket", self.Bucket); f.omitEmpty("storageClass", self.StorageClass);
                  f.omitEmpty("prefix", self.Prefix))
};

struct BucketReplicationType {
  std::string Id;
  std::string Status;
  std::vector<std::string> Resource;
  std::vector<std::string> NotIncludeResource;
  std::string ReplicateDeletes;
  // Optional, so a rule may have no destination at all, and the key is bound with f.omitEmpty.
  std::optional<BucketReplicationDescriptor> Destination;
  std::optional<BucketReplicationDescriptor> ReplicateHistory;
  // Defaults to 0. Because put and get share this struct, an outgoing rule also carries createTime
  // and destRegion, both bound with plain f.
  int64_t CreateTime = 0;
  std::string DestRegion;
  NUV_JSON_FIELDS(f("id", self.Id); f("status", self.Status); f("resource", self.Resource);
                  f.omitEmpty("notIncludeResource", self.NotIncludeResource);
                  f("replicateDeletes", self.ReplicateDeletes);
                  f.omitEmpty("destination", self.Destination);
                  f.omitEmpty("replicateHistory", self.ReplicateHistory);
                  f("createTime", self.CreateTime); f("destRegion", self.DestRegion))
};
using PutBucketReplicationArgs = BucketReplicationType;
using GetBucketReplicationResult = BucketReplicationType;

// Rules come under the key "rules", each one a full BucketReplicationType.
struct ListBucketReplicationResult {
  std::vector<BucketReplicationType> Rules;
  NUV_JSON_FIELDS(f("rules", self.Rules))
};

struct GetBucketReplicationProgressResult {
  std::string Status;
  // A double that starts at 0, while the status and time beside it stay as text.
  double HistoryReplicationPercent = 0;
  std::string LatestReplicationTime;
  NUV_JSON_FIELDS(f("status", self.Status);
                  f("historyReplicationPercent", self.HistoryReplicationPercent);
                  f("latestReplicationTime", self.LatestReplicationTime))
};

struct BucketEncryptionType {
  std::string EncryptionAlgorithm;
  NUV_JSON_FIELDS(f("encryptionAlgorithm", self.EncryptionAlgorithm))
};

struct PutBucketStaticWebsiteArgs {
  std::string Index;
  std::string NotFound;
  NUV_JSON_FIELDS(f("index", self.Index); f("notFound", self.NotFound))
};
using GetBucketStaticWebsiteResult = PutBucketStaticWebsiteArgs;

struct BucketCORSType {
  std::vector<std::string> AllowedOrigins;
  std::vector<std::string> AllowedMethods;
  std::vector<std::string> AllowedHeaders;
  std::vector<std::string> AllowedExposeHeaders;
  // Defaults to 0 and, like the two optional header lists, is bound with f.omitEmpty, while
  // origins and methods use plain f.
  int64_t MaxAgeSeconds = 0;
  NUV_JSON_FIELDS(f("allowedOrigins", self.AllowedOrigins); f("allowedMethods", self.AllowedMethods);
                  f.omitEmpty("allowedHeaders", self.AllowedHeaders);
                  f.omitEmpty("allowedExposeHeaders", self.AllowedExposeHeaders);
                  f.omitEmpty("maxAgeSeconds", self.MaxAgeSeconds))
};

// The rules go under "corsConfiguration", and GetBucketCorsResult aliases this struct.
struct PutBucketCorsArgs {
  std::vector<BucketCORSType> CorsConfiguration;
  NUV_JSON_FIELDS(f("corsConfiguration", self.CorsConfiguration))
};
using GetBucketCorsResult = PutBucketCorsArgs;

struct CopyrightProtectionType {
  std::vector<std::string> Resource;
  NUV_JSON_FIELDS(f("resource", self.Resource))
};

struct PutBucketTrashReq {
  std::string TrashDir;
  NUV_JSON_FIELDS(f("trashDir", self.TrashDir))
};
using GetBucketTrashResult = PutBucketTrashReq;

struct PutBucketNotificationAppsSt {
  std::string Id;
  std::string EventUrl;
  std::string XVars;
  NUV_JSON_FIELDS(f("id", self.Id); f("eventUrl", self.EventUrl); f("xVars", self.XVars))
};

// One notification holds its own id and name, an app id, a status, the resources and events it
// covers, and its apps under "apps".
struct PutBucketNotificationSt {
  std::string Id;
  std::string Name;
  std::string AppId;
  std::string Status;
  std::vector<std::string> Resources;
  std::vector<std::string> Events;
  std::vector<PutBucketNotificationAppsSt> Apps;
  NUV_JSON_FIELDS(f("id", self.Id); f("name", self.Name); f("appId", self.AppId);
                  f("status", self.Status); f("resources", self.Resources);
                  f("events", self.Events); f("apps", self.Apps))
};

// Sent and answered in the same form.
struct PutBucketNotificationReq {
  std::vector<PutBucketNotificationSt> Notifications;
  NUV_JSON_FIELDS(f("notifications", self.Notifications))
};

struct HeaderPair {
  std::string HeaderName;
  std::string HeaderValue;
  NUV_JSON_FIELDS(f("headerName", self.HeaderName); f("headerValue", self.HeaderValue))
};

struct MirrorConfigurationRule {
  std::string Prefix;
  std::string SourceUrl;
  // A bool defaulting to false, bound to the key "passQuerystring" with a lowercase s even though
  // the member spells QueryString.
  bool PassQueryString = false;
  std::string Mode;
  std::string StorageClass;
  std::vector<std::string> PassHeaders;
  std::vector<std::string> IgnoreHeaders;
  std::vector<HeaderPair> CustomHeaders;
  std::string BackSourceUrl;
  std::string Resource;
  std::string Suffix;
  std::string FixedKey;
  std::string PrefixReplace;
  std::string Version;
  // Of the rule's fourteen keys, only prefix is bound with f.omitEmpty.
  NUV_JSON_FIELDS(f.omitEmpty("prefix", self.Prefix); f("sourceUrl", self.SourceUrl);
                  f("passQuerystring", self.PassQueryString); f("mode", self.Mode);
                  f("storageClass", self.StorageClass); f("passHeaders", self.PassHeaders);
                  f("ignoreHeaders", self.IgnoreHeaders); f("customHeaders", self.CustomHeaders);
                  f("backSourceUrl", self.BackSourceUrl); f("resource", self.Resource);
                  f("suffix", self.Suffix); f("fixedKey", self.FixedKey);
                  f("prefixReplace", self.PrefixReplace); f("version", self.Version))
};

// Sent and answered in the same form.
struct PutBucketMirrorArgs {
  std::vector<MirrorConfigurationRule> BucketMirroringConfiguration;
  NUV_JSON_FIELDS(f("bucketMirroringConfiguration", self.BucketMirroringConfiguration))
};

// Tags are sent under other keys than they are answered with.
struct Tag {
  // The outgoing keys are camelCase: tagKey and tagValue.
  std::string TagKey;
  std::string TagValue;
  NUV_JSON_FIELDS(f("tagKey", self.TagKey); f("tagValue", self.TagValue))
};

struct PutBucketTagArgs {
  std::vector<Tag> Tags;
  NUV_JSON_FIELDS(f("tags", self.Tags))
};

// Has the same two members as Tag but binds them to snake_case tag_key and tag_value.
struct BucketTag {
  std::string TagKey;
  std::string TagValue;
  NUV_JSON_FIELDS(f("tag_key", self.TagKey); f("tag_value", self.TagValue))
};

struct GetBucketTagResult {
  // The member is named Tags, but its key is the singular "tag", unlike the put's "tags".
  std::vector<BucketTag> Tags;
  NUV_JSON_FIELDS(f("tag", self.Tags))
};

// Sent and answered in the same form.
struct BucketVersioningArgs {
  // A single status held as text, and no set of allowed values is checked here.
  std::string Status;
  NUV_JSON_FIELDS(f("status", self.Status))
};

}  // namespace nuv::yot::api
