/*
 * Builds the data source for an object fetched by plain URL. It opens the URL through
 * OpenSourceUrl and refuses an error status. It then copies the disposition, type, MD5 and length
 * headers into the upload arguments and records the length in taskInfo.ObjectSize. The open answer
 * goes to UrlDataSource, so the first read can use it instead of issuing a second request.
 */
#include "mig_worker/sources/http_source.h"

#include <utility>

#include "logging/workerlog/log.h"
#include "mig_worker/sources/url_read.h"
#include "mig_worker/sources/url_source.h"
#include "platform/sprintf.h"

namespace worker {

namespace {

// Log formats for OpenSourceUrl's three moments: opening, a URL it cannot turn into a request, and
// a failed request; each takes the log id first.
const UrlOpenLines kOpenLines{.opening = "[logid:%d] object url is %s, object name is %s",
                              .badUrl = "[logid:%d] new http request error: %s",
                              .requestFailed = "[logid:%d] Do http request error: %s"};

}  // namespace

platform::Result<std::unique_ptr<DataSource>> NewHTTPDataSource(common::TaskInfo& taskInfo, uint32_t logID,
                                                                guardedhttp::HTTPClient& client) {
  auto& log = workerlog::log::Logger;
  auto res = OpenSourceUrl(client, taskInfo.SrcObjectURL, taskInfo.SrcObjectName, logID, kOpenLines);
  if (!res) return platform::Fail(res.error());
  log.Trace("[logid:%d] res.contentlenth:%d", logID, res->content_length);
  // The status is checked only after the transport succeeded, so a refused status and a failed
  // request reach the caller as separate errors.
  if (auto refused = RefuseErrorStatus(res->status_code, taskInfo.SrcObjectName); !refused) {
    log.Warn("[logid:%d] %s", logID, refused.error().Message());
    return platform::Fail(refused.error());
  }
  log.Debug("[logid:%d] head object success", logID);

  nuv::yot::api::PutObjectArgs args;
  if (res->headers.Has("Content-Disposition")) args.ContentDisposition = res->headers.Get("Content-Disposition");
  if (res->headers.Has("Content-Type")) args.ContentType = res->headers.Get("Content-Type");
  // Copied without the Has check that the two headers above get.
  args.ContentMD5 = res->headers.Get("Content-Md5");
  log.Debug("[logid:%d] get object Content-Md5: %s", logID, args.ContentMD5);
  args.ContentLength = res->content_length;
  taskInfo.ObjectSize = res->content_length;
  // The answer is moved into the adapter, while the client is held by reference.
  return std::make_unique<UrlDataSource>(client, taskInfo, std::move(args), std::move(*res));
}

}  // namespace worker
