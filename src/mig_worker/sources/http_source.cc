#include "mig_worker/sources/http_source.h"

#include "logging/workerlog/log.h"
#include "mig_worker/sources/url_read.h"
#include "platform/sprintf.h"

namespace worker {

platform::Result<std::unique_ptr<DataSource>> NewHTTPDataSource(common::TaskInfo& taskInfo, uint32_t logID,
                                                                guardedhttp::HTTPClient& client) {
  auto& log = workerlog::log::Logger;
  const std::string& url = taskInfo.SrcObjectURL;
  auto res = OpenSourceUrl(client, url, taskInfo.SrcObjectName, logID,
                           {.opening = "[logid:%d] object url is %s, object name is %s",
                            .badUrl = "[logid:%d] new http request error: %s",
                            .requestFailed = "[logid:%d] Do http request error: %s"});
  if (!res) return platform::Fail(res.error());
  log.Trace("[logid:%d] res.contentlenth:%d", logID, res->content_length);
  if (auto refused = RefuseErrorStatus(res->status_code, taskInfo.SrcObjectName); !refused) {
    log.Warn("[logid:%d] %s", logID, refused.error().Message());
    return platform::Fail(refused.error());
  }
  log.Debug("[logid:%d] head object success", logID);

  std::unique_ptr<HTTPDataSource> source(new HTTPDataSource(client));
  source->logID = logID;
  source->objectName = taskInfo.SrcObjectName;
  source->privateAccessURL = url;
  source->lastModified = res->headers.Get("Last-Modified");
  auto& args = source->args;
  if (res->headers.Has("Content-Disposition")) args.ContentDisposition = res->headers.Get("Content-Disposition");
  if (res->headers.Has("Content-Type")) args.ContentType = res->headers.Get("Content-Type");
  args.ContentMD5 = res->headers.Get("Content-Md5");
  log.Debug("[logid:%d] get object Content-Md5: %s", logID, args.ContentMD5);
  args.ContentLength = res->content_length;
  taskInfo.ObjectSize = res->content_length;
  // Read by the first whole read instead of a second GET.
  source->opening.Keep(std::move(*res));
  return source;
}

platform::Result<nuv::Body> HTTPDataSource::getBodyStream(const YotUploadInfo& info) const {
  return GetUrlBody(client, privateAccessURL, objectName, args.ContentLength, info, opening);
}

}  // namespace worker
