/*
 * Opens a qarmo object with a plain GET of its URL and wraps the open answer in a UrlDataSource.
 * Only the status line and length fields of the answer are logged. A 404 is refused, and the
 * Content-Length header sets the length the upload is told.
 */
#include "mig_worker/sources/qarmo_source.h"

#include <charconv>
#include <utility>

#include "logging/workerlog/log.h"
#include "mig_worker/sources/source_transport.h"
#include "mig_worker/sources/url_read.h"
#include "mig_worker/sources/url_source.h"
#include "platform/http/transport.h"
#include "platform/sprintf.h"

namespace worker {

namespace {

const UrlOpenLines kOpenLines{.opening = "[logid:%d] object url is %s,  object name is %s",
                              .badUrl = "[logid:%d] new http request error: %s",
                              .requestFailed = "[logid:%d] Do http request error: %#v"};

// What the trace line shows of an answer: its head, without header values that could carry
// a redirect target or cookies.
struct ResponseDump {
  const platform::http::Response& res;
  void GoFormat(platform::GoRecord& r) const {
    r.Type("http.Response");
    r.Field("Status", res.status_text);
    r.Field("StatusCode", res.status_code);
    r.Field("Proto", res.protocol);
    r.Field("ContentLength", res.content_length);
  }
};

// Gives the length only when the whole header parses as one integer: "1024" gives 1024, while "",
// "12ab" or an out-of-range value give 0.
int64_t parseContentLength(const std::string& text) {
  int64_t value = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  return r.ec == std::errc() && r.ptr == text.data() + text.size() ? value : 0;
}

}  // namespace

// The transport and client are built on the first call and never deleted, so the returned
// reference stays valid for the whole process.
guardedhttp::HTTPClient& QarmoHTTPClient() {
  // Default connection settings, not the worker's dial step, but its stall limits.
  static auto* transport = new platform::http::Transport(withSourceStallLimits({}));
  static auto* client = new guardedhttp::PlainClient(guardedhttp::ClientSettings{transport, true, {}});
  return *client;
}

platform::Result<std::unique_ptr<DataSource>> NewQARMODataSource(const common::TaskInfo& taskInfo, uint32_t logID,
                                                                 guardedhttp::HTTPClient& client) {
  auto& log = workerlog::log::Logger;
  auto res = OpenSourceUrl(client, taskInfo.SrcObjectURL, taskInfo.SrcObjectName, logID, kOpenLines);
  if (!res) return platform::Fail(res.error());
  log.Trace("[logid:%d] get qarmo object response:%#v", logID, ResponseDump{*res});
  // Every other status goes on to the data source with its body, error statuses included.
  if (res->status_code == 404) {
    const std::string refused = platform::Sprintf("source object: %s not exits", taskInfo.SrcObjectName);
    log.Warn("[logid:%d] %s", logID, refused);
    return platform::Fail(refused);
  }
  nuv::yot::api::PutObjectArgs args;
  args.ContentLength = parseContentLength(res->headers.Get("Content-Length"));
  // The open answer is moved into the source.
  return std::make_unique<UrlDataSource>(client, taskInfo, std::move(args), std::move(*res));
}

}  // namespace worker
