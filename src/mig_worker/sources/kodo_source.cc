/*
 * Builds Kodo data sources. The key pair and the bucket manager come from the shared client cache,
 * keyed by the credentials. A private download URL is signed from the key pair and the clock, and
 * a one-byte GET of it checks the object and gives its MD5 and last-modified time. The bucket
 * manager's Stat gives the length and the file type, and the type picks the storage class. Reads
 * go through a closure that signs a new URL for each range. KodoReach lets a caller swap the HTTP
 * client, the management host and the clock.
 */
#include "mig_worker/sources/kodo_source.h"

#include <array>

#include "logging/workerlog/log.h"
#include "mig_worker/setup/static_init.h"
#include "mig_worker/sources/client_cache.h"
#include "mig_worker/sources/object_store_source.h"
#include "mig_worker/sources/sized_read_source.h"
#include "mig_worker/sources/source_clients.h"
#include "mig_worker/sources/source_transport.h"
#include "mig_worker/sources/url_read.h"
#include "mig_worker/sources/user_meta_log.h"
#include "platform/http/url.h"
#include "platform/sprintf.h"

namespace worker {

namespace {

// Indexed by Kodo file type, so the order is the mapping: type 2 reads element 2, "COLD".
constexpr std::array<std::string_view, 4> kKodoStorageClasses = {"STANDARD", "STANDARD_IA", "COLD", "ARCHIVE"};

// A GET of a signed URL through the reads' client; a failure's text shows the URL without
// its query.
platform::Result<platform::http::Response> getSignedUrl(guardedhttp::HTTPClient& client, const std::string& url,
                                                        const std::optional<std::string>& range) {
  // Only the URL and an optional Range header are set on the request.
  platform::http::Request request;
  request.url = url;
  if (range) request.headers.emplace_back("Range", *range);
  auto answer = client.Do(request);
  if (!answer) return platform::Fail(ScrubSourceUrl(answer.error().Message(), url));
  return answer;
}

// What the probe of the object gives the upload arguments.
struct ProbeResult {
  std::string contentMD5;
  std::string lastModified;
};

// A one-byte GET of the signed URL: a missing or forbidden object is refused, any other answer
// accepted. The answer is closed on return.
platform::Result<ProbeResult> probeObject(guardedhttp::HTTPClient& client, const std::string& url,
                                          const std::string& key, uint32_t logID) {
  auto& log = workerlog::log::Logger;
  // The range "bytes=0-0" asks for a single byte, so the probe gets the object's headers without
  // downloading its body.
  auto probe = getSignedUrl(client, url, "bytes=0-0");
  if (!probe) {
    log.Warn("[logid:%d] Do http request error: %s", logID, probe.error().Message());
    return platform::Fail(std::move(probe.error()));
  }
  // The two refusals differ in text: 404 reports a missing object, and 403 carries the status text
  // of the answer.
  if (probe->status_code == 404 || probe->status_code == 403) {
    auto refused = platform::Error(
        probe->status_code == 404 ? platform::Sprintf("source object: %s not exits", key)
                                  : platform::Sprintf("head source object: %s ret code: %s", key, probe->status_text));
    log.Warn("[logid:%d] %s", logID, refused.Message());
    return platform::Fail(std::move(refused));
  }
  log.Debug("[logid:%d] head object success", logID);
  // User metadata under the "X-Qn-Meta-" prefix is only logged, not carried into the upload
  // arguments.
  logUserMetaHeaders(logID, probe->headers, "X-Qn-Meta-");
  return ProbeResult{.contentMD5 = probe->headers.Get("Content-Md5"),
                     .lastModified = probe->headers.Get("Last-Modified")};
}

}  // namespace

// The client and the clock are reached through pointers to process-wide objects; rsHost keeps its
// member default.
KodoReach DefaultKodoReach() { return KodoReach{.client = &GuardedHTTPClient(), .now = &NowUnix}; }

platform::Result<std::string> kodoStorageClass(int fileType) {
  // Bounds check before indexing: -1 or 4 fail with a message naming the number, instead of
  // reading outside the array.
  if (fileType < 0 || fileType >= static_cast<int>(kKodoStorageClasses.size())) {
    return platform::Fail(platform::Sprintf("source storage class: %d not support", fileType));
  }
  return std::string(kKodoStorageClasses[static_cast<size_t>(fileType)]);
}

platform::Result<std::shared_ptr<sourcesdk::kodo::Mac>> getKodoClient(const std::string& ak, const std::string& sk) {
  using Mac = sourcesdk::kodo::Mac;
  // The cache key is "kodo" plus the key pair, so tasks with the same credentials share one Mac.
  return ClientMaps().GetOrBuild<Mac>(ClientCacheKey("kodo", {ak, sk}), [&]() -> platform::Result<std::shared_ptr<Mac>> {
    return std::make_shared<Mac>(Mac{.access_key = ak, .secret_key = sk});
  });
}

platform::Result<std::shared_ptr<sourcesdk::kodo::BucketManager>> getKodoBucketManager(const std::string& ak,
                                                                                       const std::string& sk,
                                                                                       const std::string& bucket,
                                                                                       const std::string& rsHost) {
  using Manager = sourcesdk::kodo::BucketManager;
  // The key includes the bucket and rsHost, so each management host gets its own manager. The Mac
  // comes through getKodoClient, so the manager and URL signing share the cached key pair.
  return ClientMaps().GetOrBuild<Manager>(
      ClientCacheKey("kodobucket", {ak, sk, bucket, rsHost}), [&]() -> platform::Result<std::shared_ptr<Manager>> {
        auto mac = getKodoClient(ak, sk);
        if (!mac) return platform::Fail(std::move(mac.error()));
        auto built = Manager::New(**mac, plainSourceTransport(), rsHost);
        if (!built) {
          return platform::Fail(platform::Sprintf("wrong source information, init error: %s", built.error().Message()));
        }
        return std::make_shared<Manager>(std::move(*built));
      });
}

platform::Result<void> KodoMakePublicURL(std::string_view domain, std::string_view objectName) {
  // The public URL is built and parsed only as a check; the parsed result is discarded.
  if (auto parsed = platform::http::ParseHttpUrl(sourcesdk::kodo::MakePublicUrl(domain, objectName)); !parsed) {
    return platform::Fail(std::move(parsed.error()));
  }
  return {};
}

platform::Result<std::string> getPrivateAccessURL(const sourcesdk::kodo::Mac& mac, std::string_view domain,
                                                  std::string_view objectName, int64_t nowUnix) {
  // Validation comes first, so a domain and name that do not form a URL fail with the parse error
  // before any signing.
  if (auto joined = KodoMakePublicURL(domain, objectName); !joined) return platform::Fail(std::move(joined.error()));
  // Deadline is nowUnix plus 1800 seconds; with nowUnix 1,000,000 the URL is signed to expire at
  // 1,001,800.
  std::string url = sourcesdk::kodo::MakePrivateUrl(mac, domain, objectName, nowUnix + kKodoUrlValidSeconds);
  // An empty signed URL is treated as a failure rather than used.
  if (url.empty()) return platform::Fail("get privateAccessURL error");
  return url;
}

platform::Result<std::unique_ptr<DataSource>> NewKodoDataSource(common::TaskInfo& taskInfo, uint32_t logID) {
  return NewKodoDataSource(taskInfo, logID, DefaultKodoReach());
}

platform::Result<std::unique_ptr<DataSource>> NewKodoDataSource(common::TaskInfo& taskInfo, uint32_t logID,
                                                                const KodoReach& reach) {
  auto& log = workerlog::log::Logger;
  // Both objects are needed: the Mac signs the download URLs, and the manager answers Stat.
  auto mac = getKodoClient(taskInfo.SrcAk, taskInfo.SrcSk);
  if (!mac) {
    log.Warn("[logid:%d] get kodoClient error: %s", logID, mac.error().Message());
    return platform::Fail(std::move(mac.error()));
  }
  auto manager = getKodoBucketManager(taskInfo.SrcAk, taskInfo.SrcSk, taskInfo.SrcBucketName, reach.rsHost);
  if (!manager) {
    log.Warn("[logid:%d] get kod693oBucketManager error: %s", logID, manager.error().Message());
    return platform::Fail(std::move(manager.error()));
  }
  const std::string& domain = taskInfo.SrcEndpoint;
  const std::string& key = taskInfo.SrcObjectName;
  // The clock comes from reach, so a caller can fix the URL deadline.
  auto url = getPrivateAccessURL(**mac, domain, key, reach.now());
  if (!url) {
    log.Warn("[logid:%d] get privateAccessURL error: %s", logID, url.error().Message());
    return platform::Fail(std::move(url.error()));
  }

  // The probe runs before Stat, so a missing or forbidden object fails on the download domain
  // first. Only the MD5 and last-modified time are taken from it.
  auto probe = probeObject(*reach.client, *url, key, logID);
  if (!probe) return platform::Fail(std::move(probe.error()));
  nuv::yot::api::PutObjectArgs args;
  args.ContentMD5 = std::move(probe->contentMD5);

  // Length and type come from Stat, because the probe's answer covers only its one-byte range.
  auto info = (*manager)->Stat(taskInfo.SrcBucketName, key);
  if (!info) {
    log.Warn("[logid:%d] kodo get file info error: %s", logID, info.error().Message());
    return platform::Fail(std::move(info.error()));
  }
  args.ContentLength = info->fsize;
  // A file type outside 0 to 3 fails the whole source.
  auto storageClass = kodoStorageClass(info->type);
  if (!storageClass) return platform::Fail(std::move(storageClass.error()));
  args.StorageClass = std::move(*storageClass);

  // Signed afresh for each read: a transfer may outlast the validity of any one URL.
  auto fetch = [mac = *mac, domain, key, client = reach.client, now = reach.now](
                   const std::optional<std::string>& range) -> platform::Result<platform::http::Response> {
    auto signedUrl = getPrivateAccessURL(*mac, domain, key, now());
    if (!signedUrl) return platform::Fail(std::move(signedUrl.error()));
    auto answer = getSignedUrl(*client, *signedUrl, range);
    if (!answer) {
      // The failure text shows the signed URL only through RedactSourceUrl.
      return platform::Fail(platform::Sprintf("http GET privateAccessURL: %s error: %s", RedactSourceUrl(*signedUrl),
                                              answer.error().Message()));
    }
    // A transport success can still carry an error status; RefuseErrorStatus turns it into a
    // failure named after the key.
    if (auto refused = RefuseErrorStatus(answer->status_code, key); !refused) {
      return platform::Fail(std::move(refused.error()));
    }
    return answer;
  };
  // The storage class label is the file type as digits, such as "2", not the mapped class name.
  return std::make_unique<ObjectStoreDataSource>(std::move(fetch), ReadSizedAnswer, std::move(args),
                                                 std::move(probe->lastModified), std::to_string(info->type));
}

}  // namespace worker
