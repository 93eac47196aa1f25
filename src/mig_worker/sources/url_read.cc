/*
 * Reads objects from plain URL sources. URLs are redacted before logging and scrubbed from error
 * texts of lower layers. OpenSourceUrl makes the opening GET, RefuseErrorStatus turns error
 * statuses into failures, and OpeningAnswer keeps the opening answer so the first matching read
 * can use it. GetUrlBody serves each read, first from the kept answer and otherwise with a new,
 * possibly ranged GET.
 */
#include "mig_worker/sources/url_read.h"

#include <utility>

#include "common/redact.h"
#include "logging/workerlog/log.h"
#include "mig_worker/sources/body_read.h"
#include "mig_worker/sources/range_answer.h"
#include "platform/http/url.h"
#include "platform/sprintf.h"

namespace worker {

namespace {

// An empty `from` returns at once, because find would match it at every position and the loop
// would never end. The search resumes after the inserted text, so a replacement that contains
// `from` is not rescanned.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string RedactSourceUrl(const std::string& url) { return common::RedactUrl(url); }

std::string ScrubSourceUrl(std::string text, const std::string& url) {
  const std::string redacted = RedactSourceUrl(url);
  // When redaction changes nothing, the URL holds nothing to hide and the text is returned as it
  // is.
  if (redacted == url) return text;
  replaceAll(text, url, redacted);
  const size_t query = url.find('?');
  // The full URL is replaced first. Then any remaining copy of the query alone, from '?' on, is
  // removed.
  if (query != std::string::npos) replaceAll(text, url.substr(query), "");
  return text;
}

platform::Result<platform::http::Response> OpenSourceUrl(guardedhttp::HTTPClient& client, const std::string& url,
                                                         const std::string& objectName, uint32_t logID,
                                                         const UrlOpenLines& lines) {
  auto& log = workerlog::log::Logger;
  log.Trace(lines.opening, logID, RedactSourceUrl(url), objectName);
  // Parsing first makes a malformed URL fail with a scrubbed cause before any request is made.
  if (auto parsed = platform::http::ParseHttpUrl(url); !parsed) {
    const std::string cause = ScrubSourceUrl(parsed.error().Message(), url);
    log.Warn(lines.badUrl, logID, cause);
    return platform::Fail(cause);
  }
  platform::http::Request request;
  request.url = url;
  auto res = client.Do(request);
  if (!res) {
    const std::string cause = ScrubSourceUrl(res.error().Message(), url);
    log.Warn(lines.requestFailed, logID, cause);
    return platform::Fail(cause);
  }
  return res;
}

platform::Result<void> RefuseErrorStatus(int statusCode, const std::string& objectName) {
  // 404 is tested before the 4xx range so that its message names the object. A 403 gives "http
  // request error, status code: 403", and a 503 gives a server error. Any status below 400 passes.
  if (statusCode == 404) return platform::Fail(platform::Sprintf("source object: %s not exits", objectName));
  if (statusCode >= 400 && statusCode <= 499) {
    return platform::Fail(platform::Sprintf("http request error, status code: %d", statusCode));
  }
  if (statusCode >= 500) return platform::Fail(platform::Sprintf("resource server error, status code: %d", statusCode));
  return {};
}

void OpeningAnswer::Keep(platform::http::Response answer) {
  // Any other answer is not stored and is destroyed when this function returns.
  if (answer.status_code != 200 || answer.content_length < 0) return;
  std::lock_guard lock(mu_);
  // Replaces any answer kept earlier.
  answer_ = std::move(answer);
}

std::optional<platform::http::Response> OpeningAnswer::TakeFor(const YotUploadInfo& info) {
  // Declared before the lock so that a dropped answer is destroyed only after the lock is
  // released.
  std::optional<platform::http::Response> dropped;  // closed after the lock
  std::lock_guard lock(mu_);
  if (!answer_) return std::nullopt;
  if (info.uploadID.empty()) {
    // A whole read takes the answer only when the lengths match. An answer of 1000 bytes serves a
    // 1000-byte read; a 900-byte read drops it, and no later read can take it.
    if (answer_->content_length == info.contentLength) return std::exchange(answer_, std::nullopt);
    dropped = std::exchange(answer_, std::nullopt);
    return std::nullopt;
  }
  // A range that starts at byte 0 and is no longer than the answer takes it. Later ranges return
  // nothing and leave the answer for that first part.
  if (info.rangeStart == 0 && info.contentLength <= answer_->content_length) {
    return std::exchange(answer_, std::nullopt);
  }
  return std::nullopt;
}

platform::Result<nuv::Body> GetUrlBody(guardedhttp::HTTPClient& client, const std::string& url,
                                       const std::string& objectName, int64_t objectLength,
                                       const YotUploadInfo& info, OpeningAnswer& opening) {
  if (auto kept = opening.TakeFor(info)) {
    // A first part takes the start of the answer; the rest goes with the answer's connection.
    auto body = info.uploadID.empty() ? ReadBoundedBody(*kept->body, info.contentLength)
                                      : ReadExactBody(*kept->body, info.contentLength);
    // If the kept answer fails to read or comes up short, control falls through to a fresh GET.
    // The answer has already been taken, so it is not tried again.
    if (body && CheckLength2Way(body->Size(), info.contentLength)) return body;
    // Broken off, by a server that gave up waiting for the read, say: requested again below.
  }
  if (auto parsed = platform::http::ParseHttpUrl(url); !parsed) {
    return platform::Fail(ScrubSourceUrl(platform::Sprintf("new http request error: %s", parsed.error().Message()), url));
  }
  platform::http::Request request;
  request.url = url;
  const bool ranged = !info.uploadID.empty();
  // Only reads that name an upload are ranged; a whole read sends no Range header.
  if (ranged) request.headers.emplace_back("Range", platform::Sprintf("bytes=%d-%d", info.rangeStart, info.rangeEnd));
  auto res = client.Do(request);
  if (!res) {
    return platform::Fail(
        ScrubSourceUrl(platform::Sprintf("http GET privateAccessURL error: %s", res.error().Message()), url));
  }
  // Error statuses are refused before the range is checked, so a 404 reports a missing object and
  // not a range mismatch.
  if (auto refused = RefuseErrorStatus(res->status_code, objectName); !refused) return platform::Fail(refused.error());
  if (ranged) {
    // objectLength lets a non-206 answer pass when the asked range covers the whole object.
    auto checked = CheckRangeAnswer(res->status_code, res->headers.Get("Content-Range"), info, objectLength);
    if (!checked) return platform::Fail(checked.error());
  }
  auto body = ReadBoundedBody(*res->body, info.contentLength);
  // The body is closed once the read is done, whether or not the read succeeded.
  res->body->Close();
  if (!body) return platform::Fail(ScrubSourceUrl(body.error().Message(), url));
  // Unlike the object-store path, there is no declared length to compare, only the bytes read
  // against the asked length.
  if (auto checked = CheckLength2Way(body->Size(), info.contentLength); !checked) return platform::Fail(checked.error());
  return body;
}

}  // namespace worker
