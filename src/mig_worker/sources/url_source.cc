/*
 * Implements the URL data source. At construction it captures the task's object name and URL and
 * the opening answer's Last-Modified, then keeps that answer for reuse. Each getBodyStream call
 * reads through GetUrlBody, sharing one OpeningAnswer across calls.
 */
#include "mig_worker/sources/url_source.h"

#include <utility>

namespace worker {

// Last-Modified is read in the initializer list, before the body moves the answer into `opening`.
UrlDataSource::UrlDataSource(guardedhttp::HTTPClient& c, const common::TaskInfo& taskInfo,
                             nuv::yot::api::PutObjectArgs putArgs, platform::http::Response answer)
    : objectName(taskInfo.SrcObjectName),
      lastModified(answer.headers.Get("Last-Modified")),
      privateAccessURL(taskInfo.SrcObjectURL),
      args(std::move(putArgs)),
      client(c) {
  // Read by the first whole read instead of a second GET.
  opening.Keep(std::move(answer));
}

// args.ContentLength serves as the object length, which decides whether a non-206 answer can
// satisfy a range.
platform::Result<nuv::Body> UrlDataSource::getBodyStream(const YotUploadInfo& info) const {
  return GetUrlBody(client, privateAccessURL, objectName, args.ContentLength, info, opening);
}

}  // namespace worker
