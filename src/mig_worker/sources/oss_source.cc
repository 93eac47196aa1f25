/*
 * Builds the Alibaba OSS data source. Client and bucket handles are cached by credentials,
 * endpoint and bucket. The detailed metadata headers supply the upload arguments, with
 * Content-Length parsed strictly. The X-Oss-Storage-Class header picks a rule, and an archived
 * object goes through applyArchiveRule, which is given a restore callback. An ACL is taken over on
 * request, and reads are ranged GetObject calls on the shared bucket.
 */
#include "mig_worker/sources/oss_source.h"

#include <array>

#include "logging/workerlog/log.h"
#include "mig_worker/sources/archive_restore.h"
#include "mig_worker/sources/client_cache.h"
#include "mig_worker/sources/object_store_source.h"
#include "mig_worker/sources/sized_read_source.h"
#include "mig_worker/sources/source_acl.h"
#include "mig_worker/sources/source_clients.h"
#include "mig_worker/sources/source_transport.h"
#include "mig_worker/sources/user_meta_log.h"
#include "platform/sprintf.h"

namespace worker {

namespace {

// Header class names are matched against the first field. Only "Archive" needs a restore, and it
// maps to "COLD".
constexpr std::array kOssStorageClasses = {
    StorageClassRule{"Standard", "STANDARD"},
    StorageClassRule{"IA", "STANDARD_IA"},
    StorageClassRule{"Archive", "COLD", true},
};

// Shared prefix for the client and bucket build failures.
platform::Error initError(const platform::Error& cause) {
  return platform::Error(platform::Sprintf("wrong source information, init error: %s", cause.Message()));
}

}  // namespace

// Only "public-read" and "public-read-write" give "public-read"; any other text, including an
// empty one, gives "private".
std::string ossCannedAcl(std::string_view objectAcl) {
  return objectAcl == "public-read" || objectAcl == "public-read-write" ? "public-read" : "private";
}

platform::Result<std::shared_ptr<sourcesdk::oss::Client>> getOssClient(const std::string& ak, const std::string& sk,
                                                                       const std::string& endpoint) {
  using Client = sourcesdk::oss::Client;
  // Keyed by the key pair and the endpoint, so buckets of the same account and endpoint share one
  // client.
  return ClientMaps().GetOrBuild<Client>(
      ClientCacheKey("oss", {ak, sk, endpoint}), [&]() -> platform::Result<std::shared_ptr<Client>> {
        auto built = Client::New({.access_key = ak, .secret_key = sk, .endpoint = endpoint}, workerSourceTransport());
        if (!built) return platform::Fail(initError(built.error()));
        return std::make_shared<Client>(std::move(*built));
      });
}

platform::Result<std::shared_ptr<sourcesdk::oss::Bucket>> getOssBucket(const std::string& ak, const std::string& sk,
                                                                       const std::string& endpoint,
                                                                       const std::string& bucket) {
  using Bucket = sourcesdk::oss::Bucket;
  // Adds the bucket name to the key. The client comes through getOssClient, so a failure there
  // keeps its own error text.
  return ClientMaps().GetOrBuild<Bucket>(
      ClientCacheKey("ossbucket", {ak, sk, endpoint, bucket}), [&]() -> platform::Result<std::shared_ptr<Bucket>> {
        auto client = getOssClient(ak, sk, endpoint);
        if (!client) return platform::Fail(std::move(client.error()));
        auto handle = (*client)->OpenBucket(bucket);
        if (!handle) return platform::Fail(initError(handle.error()));
        return std::make_shared<Bucket>(std::move(*handle));
      });
}

platform::Result<std::unique_ptr<DataSource>> NewOssDataSource(common::TaskInfo& taskInfo, uint32_t logID) {
  auto& log = workerlog::log::Logger;
  auto bucket = getOssBucket(taskInfo.SrcAk, taskInfo.SrcSk, taskInfo.SrcEndpoint, taskInfo.SrcBucketName);
  if (!bucket) {
    log.Warn("[logid:%d] get oss bucket error: %s", logID, bucket.error().Message());
    return platform::Fail(std::move(bucket.error()));
  }
  const std::string& key = taskInfo.SrcObjectName;
  auto head = CheckedHead((*bucket)->GetObjectDetailedMeta(key), logID, "[logid:%d] oss get object error: %s");
  if (!head) return platform::Fail(std::move(head.error()));
  const platform::http::Headers& headers = head->headers;

  nuv::yot::api::PutObjectArgs args;
  // A value that is not plain decimal fails the whole source, instead of yielding the -1 that
  // ArgsFromHead gives.
  auto length = ParseContentLength(headers.Get("Content-Length"));
  if (!length) {
    log.Warn("[logid:%d] get oss meta Content-Length error: %s", logID, length.error().Message());
    return platform::Fail(std::move(length.error()));
  }
  args.CacheControl = headers.Get("Cache-Control");
  args.ContentDisposition = headers.Get("Content-Disposition");
  args.ContentType = headers.Get("Content-Type");
  args.ContentMD5 = headers.Get("Content-Md5");
  args.ContentLength = *length;
  // User metadata under "X-Oss-Meta-" is only logged, not carried into the upload arguments.
  logUserMetaHeaders(logID, headers, "X-Oss-Meta-");

  const std::string sourceClass = headers.Get("X-Oss-Storage-Class");
  // A class without a rule fails here with findStorageClassRule's error.
  auto rule = findStorageClassRule(kOssStorageClasses, sourceClass);
  if (!rule) return platform::Fail(std::move(rule.error()));
  // Only a rule marked needsRestore, here "Archive", checks the restore state.
  if ((*rule)->needsRestore) {
    // The restore request is passed as a callback for applyArchiveRule rather than called here.
    auto readable = applyArchiveRule("oss", headers.Get("X-Oss-Restore"), NowUnix(), logID,
                                     [&] { return (*bucket)->RestoreObject(key); });
    if (!readable) return platform::Fail(std::move(readable.error()));
    // A false result means the object is not readable yet, which is a distinct failure from an
    // error in the check.
    if (!*readable) {
      return platform::Fail(
          "source storage class: ARCHIVE not allow download, it must be retrieved after thawing");
    }
  }
  args.StorageClass = (*rule)->target;

  // ACL is read only for DstACL "SAME_AS_SOURCE"; otherwise CannedAcl stays unset.
  if (taskInfo.DstACL == kSameAsSourceACL) {
    log.Info("[logid:%d] start to get object %s acl", logID, key);
    auto acl = (*bucket)->GetObjectACL(key);
    if (!acl) return platform::Fail(platform::Sprintf("set object acl error: %s", acl.error().Message()));
    args.CannedAcl = ossCannedAcl(*acl);
    log.Trace("[logid:%d] object %s acl is %s", logID, key, args.CannedAcl);
  }

  // Captures the shared bucket and a copy of the key, so reads do not depend on taskInfo.
  auto fetch = [bucket = *bucket, key](const std::optional<std::string>& range)
      -> platform::Result<platform::http::Response> {
    auto answer = bucket->GetObject(key, range);
    if (!answer) return platform::Fail(platform::Sprintf("get source object body error: %s", answer.error().Message()));
    return answer;
  };
  // Last-modified is the header text as sent, and the label is the task's class rather than the
  // header's.
  return std::make_unique<ObjectStoreDataSource>(std::move(fetch), ReadSizedAnswer, std::move(args),
                                                 headers.Get("Last-Modified"), taskInfo.SrcStorageClass);
}

}  // namespace worker
