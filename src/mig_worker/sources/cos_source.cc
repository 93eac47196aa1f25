/*
 * Builds the data source for a COS object. It gets the cached client, refuses the archived classes
 * named in the task, heads the object and fills the upload arguments from the head's headers. It
 * then maps the storage class using the restore header and, for a same-as-source ACL, reads the
 * object's ACL. The returned ObjectStoreDataSource keeps a fetch closure holding the client and
 * key, so every later part read uses the same client. taskInfo.ObjectSize is overwritten with the
 * head's length when it was 1.
 */
#include "mig_worker/sources/cos_source.h"

#include "logging/workerlog/log.h"
#include "mig_worker/sources/object_store_source.h"
#include "mig_worker/sources/source_acl.h"
#include "mig_worker/sources/source_clients.h"
#include "mig_worker/sources/source_storage_class.h"
#include "mig_worker/sources/warn_on_failure.h"
#include "platform/http/headers.h"
#include "platform/sprintf.h"

namespace worker {

namespace {

// Compared case-insensitively against the start of each header name.
constexpr std::string_view kUserMetaPrefix = "X-Cos-Meta-";

void logUserMeta(uint32_t logID, const platform::http::Headers& headers) {
  for (const auto& [name, value] : headers.Entries()) {
    // A name must be longer than the prefix, so a bare prefix header with no key is not logged.
    if (name.size() > kUserMetaPrefix.size() &&
        platform::http::EqualsIgnoreCase(std::string_view(name).substr(0, kUserMetaPrefix.size()), kUserMetaPrefix)) {
      workerlog::log::Logger.Debug("[logid:%d] resource user meta %s: X-Cos-Meta-%s", logID, name, value);
    }
  }
}

platform::Result<std::string> cosCannedAcl(const sourcesdk::cos::Client& client, const common::TaskInfo& taskInfo,
                                           uint32_t logID) {
  workerlog::log::Logger.Info("[logid:%d] start find object %s acl", logID, taskInfo.SrcObjectName);
  auto acl = client.GetObjectAcl(taskInfo.SrcObjectName);
  if (!acl) return platform::Fail(std::move(acl.error()));
  // Reduces the ACL to a canned value, judged by its grants to the all-users group URI.
  std::string canned = AllUsersReadCannedAcl(*acl, sourcesdk::cos::kAllUsersGroupUri);
  workerlog::log::Logger.Info("object %s acl: %s", taskInfo.SrcObjectName, canned);
  return canned;
}

}  // namespace

platform::Result<std::unique_ptr<DataSource>> NewCosDataSource(common::TaskInfo& taskInfo, uint32_t logID) {
  auto& log = workerlog::log::Logger;
  auto client = WarnOnFailure(getCosClient(taskInfo.SrcAk, taskInfo.SrcSk, taskInfo.SrcEndpoint), logID,
                              "[logid:%d] get cos client error: %s");
  if (!client) return platform::Fail(std::move(client.error()));
  // The task's listed class is checked before any request, so these objects are refused without a
  // head.
  if (taskInfo.SrcStorageClass == "ARCHIVE" || taskInfo.SrcStorageClass == "DEEP_ARCHIVE") {
    return platform::Fail(
        platform::Sprintf("no need head, source storage class: %s not support", taskInfo.SrcStorageClass));
  }
  auto head = WarnOnFailure((*client)->HeadObject(taskInfo.SrcObjectName), logID, "[logid:%d] head object error: %s");
  if (!head) return platform::Fail(std::move(head.error()));
  const platform::http::Headers& headers = head->headers;

  nuv::yot::api::PutObjectArgs args;
  args.CacheControl = headers.Get("Cache-Control");
  args.ContentDisposition = headers.Get("Content-Disposition");
  args.ContentType = headers.Get("Content-Type");
  const std::string lengthText = headers.Get("Content-Length");
  // A missing or unparsable Content-Length fails the whole source.
  auto length = ParseContentLength(lengthText);
  if (!length) {
    log.Warn("[logid:%d] parse Content-Length: %s error: %s", logID, lengthText, length.error().Message());
    return platform::Fail(std::move(length.error()));
  }
  args.ContentLength = *length;
  // Objects the listing could not size arrive with the size 1.
  if (taskInfo.ObjectSize == 1) taskInfo.ObjectSize = *length;
  logUserMeta(logID, headers);

  const std::string srcStorageClass = headers.Get("X-Cos-Storage-Class");
  log.Debug("[logid:%d] dest bucket storage class:%s", logID, taskInfo.DstBucketStorageClass);
  log.Debug("[logid:%d] src bucket storage class from header: %s", logID, srcStorageClass);
  // Receives the restore header and the current time, so an archived object whose restore is not
  // finished fails here.
  auto storageClass = MapStorageClass(kCosStorageClasses, srcStorageClass, headers.Get("X-Cos-Restore"), NowUnix());
  if (!storageClass) return platform::Fail(std::move(storageClass.error()));
  args.StorageClass = *storageClass;

  if (taskInfo.DstACL == kSameAsSourceACL) {
    auto canned = cosCannedAcl(**client, taskInfo, logID);
    // ACL failures are wrapped as "set object acl error" only on the same-as-source path.
    if (!canned) return platform::Fail(platform::Sprintf("set object acl error: %s", canned.error().Message()));
    args.CannedAcl = std::move(*canned);
  }

  // The closure copies the shared client pointer and the key, so it stays usable after this
  // function and taskInfo's strings are gone.
  auto fetch = [client = *client, key = taskInfo.SrcObjectName](const std::optional<std::string>& range) {
    return client->GetObject(key, range);
  };
  return std::make_unique<ObjectStoreDataSource>(
      std::move(fetch), AnswerRules{.failureFormat = "get source object error: %s"}, std::move(args),
      headers.Get("Last-Modified"), taskInfo.SrcStorageClass);
}

}  // namespace worker
