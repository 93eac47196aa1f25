#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "guardedhttp/http_client.h"
#include "logging/logengine/format_arg.h"
#include "mig_worker/sources/data_source.h"
#include "nuv-sdk/nuv/body.h"
#include "platform/error.h"
#include "platform/http/response.h"

namespace worker {

// A source URL as log lines and error texts may show it: no user information, no query.
std::string RedactSourceUrl(const std::string& url);
// The text with every appearance of the URL, or of its query, replaced by the redacted URL,
// for error texts of lower layers that may quote the URL.
std::string ScrubSourceUrl(std::string text, const std::string& url);

// The log lines of opening a URL source. Each adapter words them its own way and makes them
// in its own file, so that the lines show the adapter's position.
struct UrlOpenLines {
  logengine::FormatArg opening;        // logID, redacted URL, object name
  logengine::FormatArg badUrl;         // logID, cause
  logengine::FormatArg requestFailed;  // logID, cause
};

// The answer to a GET of the source URL. A URL that does not parse and a request that fails
// are logged and returned with the URL scrubbed from the cause.
platform::Result<platform::http::Response> OpenSourceUrl(guardedhttp::HTTPClient& client,
                                                                       const std::string& url,
                                                                       const std::string& objectName,
                                                                       uint32_t logID, const UrlOpenLines& lines);

// The refusal of an error answer to a GET of a URL source: 404 names the object.
platform::Result<void> RefuseErrorStatus(int statusCode, const std::string& objectName);

// The answer of an adapter's opening GET, kept for the read that starts where it starts. An
// object read whole, or the first part of one uploaded in parts, is then read from it instead
// of being requested a second time: one request and one connection per object fewer, since
// closing a large answer unread closes its connection. Shared by the part readers of one
// adapter, which ask in any order.
class OpeningAnswer {
 public:
  // Keeps a 200 answer of known length; any other answer is closed unread.
  void Keep(platform::http::Response answer);
  // The kept answer, at most once, when it serves the read: a whole read of its length or a
  // range from its first byte. A whole read of another length drops it; a later range leaves
  // it for the first.
  std::optional<platform::http::Response> TakeFor(const YotUploadInfo& info);

 private:
  std::mutex mu_;
  std::optional<platform::http::Response> answer_;
};

// The bytes of a URL source for one read request: a GET, ranged when the request names an
// upload. An error answer is refused, and so is an answer to a range that is not that
// range (a 206 with another Content-Range, or anything but 206 unless the range is the
// whole object of objectLength bytes). The answer is read bounded, then length-checked.
// A read the opening answer serves reads that answer, and GETs afresh only when it breaks off.
platform::Result<nuv::Body> GetUrlBody(guardedhttp::HTTPClient& client, const std::string& url,
                                                     const std::string& objectName, int64_t objectLength,
                                                     const YotUploadInfo& info, OpeningAnswer& opening);

}  // namespace worker
