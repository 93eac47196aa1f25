/*
 * Builds the TOS data source. Clients come from factories cached per key pair and region, and each
 * factory holds one transport shared by all its clients. The builder heads the object, maps its
 * storage class (asking for a restore of archived objects), optionally copies the ACL, and wraps a
 * fetch of the object in an ObjectStoreDataSource.
 */
#include "mig_worker/sources/tos_source.h"

#include <array>

#include "logging/workerlog/log.h"
#include "mig_worker/sources/archive_restore.h"
#include "mig_worker/sources/client_cache.h"
#include "mig_worker/sources/object_store_source.h"
#include "mig_worker/sources/sized_read_source.h"
#include "mig_worker/sources/source_acl.h"
#include "mig_worker/sources/source_clients.h"
#include "mig_worker/sources/source_transport.h"
#include "mig_worker/sources/warn_on_failure.h"
#include "platform/sprintf.h"

namespace worker {

namespace {

// ARCHIVE_FR maps to COLD with no restore needed, while ARCHIVE also maps to COLD but needs a
// restore.
constexpr std::array kTosStorageClasses = {
    StorageClassRule{"STANDARD", "STANDARD"},
    StorageClassRule{"IA", "STANDARD_IA"},
    StorageClassRule{"ARCHIVE_FR", "COLD"},
    StorageClassRule{"ARCHIVE", "COLD", true},
};

// What the clients of one key pair and region share: the keys and one connection pool.
struct TosClientFactory {
  // The endpoint is left empty here; ClientFor fills it in for each call, so one factory serves
  // any endpoint.
  sourcesdk::tos::Config config;  // without an endpoint
  std::shared_ptr<platform::http::Transport> transport;

  // Each call builds a new client from a copy of the config. All clients of a factory share its
  // transport, and so share its connection pool.
  platform::Result<std::shared_ptr<sourcesdk::tos::Client>> ClientFor(const std::string& endpoint) const {
    sourcesdk::tos::Config forEndpoint = config;
    forEndpoint.endpoint = endpoint;
    auto client = sourcesdk::tos::Client::New(std::move(forEndpoint), transport);
    if (!client) return platform::Fail(std::move(client.error()));
    return std::make_shared<sourcesdk::tos::Client>(std::move(*client));
  }
};

std::shared_ptr<TosClientFactory> newTosFactory(const std::string& ak, const std::string& sk,
                                                const std::string& region) {
  // Each new factory gets its own transport from the TOS transport settings plus the worker stall
  // limits.
  return std::make_shared<TosClientFactory>(TosClientFactory{
      .config = {.access_key = ak, .secret_key = sk, .region = region, .endpoint = ""},
      .transport = newSourceTransport(sourcesdk::tos::TransportSettings()),
  });
}

}  // namespace

// Returns at the first grant that gives the all-users group READ or FULL_CONTROL. Any other grant,
// or no grant at all, leaves the result "private".
std::string tosCannedAcl(const sourcesdk::AccessControlPolicy& policy) {
  for (const auto& grant : policy.grants) {
    if (grant.grantee_canned == sourcesdk::tos::kAllUsersCanned &&
        (grant.permission == "READ" || grant.permission == "FULL_CONTROL")) {
      return "public-read";
    }
  }
  return "private";
}

platform::Result<std::shared_ptr<sourcesdk::tos::Client>> getTosClient(const std::string& ak, const std::string& sk,
                                                                       const std::string& region,
                                                                       const std::string& endpoint, uint32_t logID) {
  // The endpoint is not part of the key, so transfers to different endpoints with the same keys
  // and region share one factory.
  const std::string key = ClientCacheKey("tos", {ak, sk, region});
  if (auto cached = ClientMaps().Load<TosClientFactory>(key)) {
    auto client = cached->ClientFor(endpoint);
    // When the cached factory fails to make a client, the failure is logged and a fresh factory
    // replaces the cached one.
    if (client) return client;
    workerlog::log::Logger.Warn("[logid:%d] get tos client from session err: %s", logID, client.error().Message());
  }
  auto factory = newTosFactory(ak, sk, region);
  // The factory is stored before a client is made from it, so it stays cached even if this first
  // ClientFor fails.
  ClientMaps().Store(key, factory);
  auto client = factory->ClientFor(endpoint);
  if (!client) return platform::Fail(platform::Sprintf("get tos client from session err: %s", client.error().Message()));
  return client;
}

platform::Result<std::unique_ptr<DataSource>> NewTosDataSource(common::TaskInfo& taskInfo, uint32_t logID) {
  auto& log = workerlog::log::Logger;
  auto client =
      WarnOnFailure(getTosClient(taskInfo.SrcAk, taskInfo.SrcSk, taskInfo.SrcRegion, taskInfo.SrcEndpoint, logID),
                    logID, "[logid:%d] get tos client err: %s");
  // The failure has already been logged by WarnOnFailure, so it is only passed on here.
  if (!client) return platform::Fail(std::move(client.error()));
  const std::string& bucket = taskInfo.SrcBucketName;
  const std::string& key = taskInfo.SrcObjectName;
  auto head = (*client)->HeadObject(bucket, key);
  if (!head) {
    log.Warn("[logid:%d] tos head object: %s occur err: %s", logID, key, head.error().Message());
    return platform::Fail(std::move(head.error()));
  }

  nuv::yot::api::PutObjectArgs args = ArgsFromHead(*head);
  // An object without a content MD5 gets an empty ContentMD5.
  args.ContentMD5 = head->content_md5.value_or("");
  LogUserMeta(logID, *head);

  auto rule = findStorageClassRule(kTosStorageClasses, head->storage_class.value_or(""));
  if (!rule) return platform::Fail(std::move(rule.error()));
  bool keepClass = true;
  // Only rows flagged needsRestore go through applyArchiveRule, which receives a callback that
  // asks TOS to restore the object. A false result leaves StorageClass unset in the upload
  // arguments.
  if ((*rule)->needsRestore) {
    auto readable = applyArchiveRule("tos", head->restore.value_or(""), NowUnix(), logID,
                                     [&] { return (*client)->RestoreObject(bucket, key); });
    if (!readable) return platform::Fail(std::move(readable.error()));
    keepClass = *readable;
  }
  if (keepClass) args.StorageClass = (*rule)->target;

  // The ACL is fetched only when the destination should copy the source's ACL. A failed fetch
  // aborts the whole source.
  if (taskInfo.DstACL == kSameAsSourceACL) {
    log.Debug("[logid:%d] start to get object %s acl", logID, key);
    auto acl = (*client)->GetObjectAcl(bucket, key);
    if (!acl) return platform::Fail(platform::Sprintf("set object acl err: %s", acl.error().Message()));
    args.CannedAcl = tosCannedAcl(*acl);
    log.Trace("[logid:%d] object %s acl is %s", logID, key, args.CannedAcl);
  }

  // An object without Last-Modified passes an empty string. The task's own SrcStorageClass is
  // passed along as well.
  return std::make_unique<ObjectStoreDataSource>(
      FetchBucketObject(*client, bucket, key, "get source object body error: %s"), ReadSizedAnswer, std::move(args),
      head->last_modified.value_or(""), taskInfo.SrcStorageClass);
}

}  // namespace worker
