/*
 * Builds the data source for an FDS object. getFdsClient keeps one client per key pair and
 * endpoint in the process-wide ClientMaps, built over the plain default transport.
 * NewFdsDataSource heads the object to fill the upload arguments. Part reads go through
 * FetchBucketObject and ReadSizedAnswer with the bucket and key fixed here.
 */
#include "mig_worker/sources/fds_source.h"

#include "logging/workerlog/log.h"
#include "mig_worker/sources/client_cache.h"
#include "mig_worker/sources/object_store_source.h"
#include "mig_worker/sources/sized_read_source.h"
#include "mig_worker/sources/source_clients.h"
#include "mig_worker/sources/source_transport.h"
#include "mig_worker/sources/warn_on_failure.h"
#include "platform/sprintf.h"

namespace worker {

platform::Result<std::shared_ptr<sourcesdk::fds::Client>> getFdsClient(const std::string& ak, const std::string& sk,
                                                                       const std::string& endpoint) {
  using Client = sourcesdk::fds::Client;
  // The key combines "fds" with the three inputs. A failed build is not stored, so the next call
  // tries again.
  return ClientMaps().GetOrBuild<Client>(
      ClientCacheKey("fds", {ak, sk, endpoint}), [&]() -> platform::Result<std::shared_ptr<Client>> {
        // Capturing by reference holds because GetOrBuild calls the builder before returning.
        auto built = Client::New({.access_key = ak, .secret_key = sk, .endpoint = endpoint}, plainSourceTransport());
        if (!built) {
          return platform::Fail(platform::Sprintf("wrong source information, init error: %s", built.error().Message()));
        }
        return std::make_shared<Client>(std::move(*built));
      });
}

platform::Result<std::unique_ptr<DataSource>> NewFdsDataSource(common::TaskInfo& taskInfo, uint32_t logID) {
  auto& log = workerlog::log::Logger;
  auto client = WarnOnFailure(getFdsClient(taskInfo.SrcAk, taskInfo.SrcSk, taskInfo.SrcEndpoint), logID,
                              "[logid:%d] get fds client error: %s");
  if (!client) return platform::Fail(std::move(client.error()));
  const std::string& bucket = taskInfo.SrcBucketName;
  const std::string& key = taskInfo.SrcObjectName;
  auto meta = CheckedHead((*client)->HeadObject(bucket, key), logID, "[logid:%d] get object meta error: %s");
  if (!meta) return platform::Fail(std::move(meta.error()));
  // The head's length is optional. Its absence fails the source, quoting the raw header text.
  if (!meta->content_length) {
    auto missing = platform::Error(
        platform::Sprintf("invalid Content-Length %q", meta->headers.Get("Content-Length")));
    log.Warn("[logid:%d] parse Content-Length error: %s", logID, missing.Message());
    return platform::Fail(std::move(missing));
  }

  nuv::yot::api::PutObjectArgs args;
  args.ContentLength = *meta->content_length;
  args.CacheControl = meta->headers.Get("Cache-Control");
  args.ContentType = meta->headers.Get("Content-Type");
  args.ContentMD5 = meta->headers.Get("Content-Md5");
  // No class mapping is done: every FDS object is uploaded as STANDARD.
  args.StorageClass = "STANDARD";
  // Copied before args is moved into the source below.
  std::string label = args.StorageClass;

  return std::make_unique<ObjectStoreDataSource>(FetchBucketObject(*client, bucket, key, "get source object error: %s"),
                                                 ReadSizedAnswer, std::move(args), meta->headers.Get("last-modified"),
                                                 std::move(label));
}

}  // namespace worker
