/*
 * Fetches a source object over HTTP for a transfer and keeps the source URL's secrets out of error
 * texts. GetUrlBody checks the URL, sends a GET with a Range header when the upload info carries
 * an upload id, refuses error statuses through RefuseErrorStatus, and checks that the answer
 * covers exactly the asked range. It then reads the body bounded by contentLength and checks its
 * length both ways. Each error text that may quote the URL passes through ScrubSourceUrl first.
 */
#include "mig_worker/url_read.h"

#include <charconv>

#include "common/redact.h"
#include "mig_worker/body_read.h"
#include "platform/http/url.h"
#include "platform/sprintf.h"

namespace worker {

namespace {

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  // The search resumes after the inserted text, so a replacement that itself contains from is not
  // matched again; an empty from would match at every position, hence the early return.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// "bytes first-last/total" (total may be "*").
bool contentRangeIs(const std::string& header, int64_t first, int64_t last) {
  std::string_view v = header;
  if (!v.starts_with("bytes ")) return false;
  v.remove_prefix(6);
  int64_t got_first = -1, got_last = -1;
  auto r = std::from_chars(v.data(), v.data() + v.size(), got_first);
  // Each number must be followed by its separator: for "bytes 0-99/1000", first parses 0 and stops
  // at '-', last parses 99 and stops at '/', and the total is not read.
  if (r.ec != std::errc() || r.ptr == v.data() + v.size() || *r.ptr != '-') return false;
  r = std::from_chars(r.ptr + 1, v.data() + v.size(), got_last);
  if (r.ec != std::errc() || r.ptr == v.data() + v.size() || *r.ptr != '/') return false;
  return got_first == first && got_last == last;
}

platform::Result<void> checkRangeAnswer(const platform::http::Response& res, const YotUploadInfo& info,
                                        int64_t objectLength) {
  // A 206 is accepted only when Content-Range names exactly the asked bytes.
  if (res.status_code == 206) {
    const std::string range = res.headers.Get("Content-Range");
    if (contentRangeIs(range, info.rangeStart, info.rangeEnd)) return {};
    return platform::Fail(platform::Sprintf("source answered the range %q for bytes=%d-%d", range, info.rangeStart,
                                            info.rangeEnd));
  }
  // A 200 with the whole object is accepted only when the asked range was the whole object: for a
  // 1000-byte object, bytes=0-999.
  if (res.status_code == 200 && info.rangeStart == 0 && info.rangeEnd == objectLength - 1) return {};
  return platform::Fail(platform::Sprintf("source did not answer the range bytes=%d-%d, status code: %d",
                                          info.rangeStart, info.rangeEnd, res.status_code));
}

}  // namespace

std::string RedactSourceUrl(const std::string& url) { return common::RedactUrl(url); }

std::string ScrubSourceUrl(std::string text, const std::string& url) {
  const std::string redacted = RedactSourceUrl(url);
  // When redaction leaves the URL unchanged there is nothing to scrub.
  if (redacted == url) return text;
  replaceAll(text, url, redacted);
  // Besides the full URL, its query from '?' on is removed, for texts that quote only that part.
  const size_t query = url.find('?');
  if (query != std::string::npos) replaceAll(text, url.substr(query), "");
  return text;
}

platform::Result<void> RefuseErrorStatus(int statusCode, const std::string& objectName) {
  // The 404 case is checked before the 4xx range so it gets its own text; statuses below 400 pass.
  if (statusCode == 404) return platform::Fail(platform::Sprintf("source object: %s not exits", objectName));
  if (statusCode >= 400 && statusCode <= 499) {
    return platform::Fail(platform::Sprintf("http request error, status code: %d", statusCode));
  }
  if (statusCode >= 500) return platform::Fail(platform::Sprintf("resource server error, status code: %d", statusCode));
  return {};
}

platform::Result<nuv::Body> GetUrlBody(guardedhttp::HTTPClient& client, const std::string& url,
                                       const std::string& objectName, int64_t objectLength,
                                       const YotUploadInfo& info) {
  if (auto parsed = platform::http::ParseHttpUrl(url); !parsed) {
    return platform::Fail(ScrubSourceUrl(platform::Sprintf("new http request error: %s", parsed.error().Message()), url));
  }
  platform::http::Request request;
  request.url = url;
  // Only a multipart part, which a non-empty uploadID marks, asks for a range.
  const bool ranged = !info.uploadID.empty();
  if (ranged) request.headers.emplace_back("Range", platform::Sprintf("bytes=%d-%d", info.rangeStart, info.rangeEnd));
  auto res = client.Do(request);
  if (!res) {
    return platform::Fail(
        ScrubSourceUrl(platform::Sprintf("http GET privateAccessURL error: %s", res.error().Message()), url));
  }
  if (auto refused = RefuseErrorStatus(res->status_code, objectName); !refused) return std::unexpected(refused.error());
  if (ranged) {
    if (auto checked = checkRangeAnswer(*res, info, objectLength); !checked) return std::unexpected(checked.error());
  }
  auto body = ReadBoundedBody(*res->body, info.contentLength);
  // The body is closed whether or not the read succeeded, before its result is checked.
  res->body->Close();
  if (!body) return platform::Fail(ScrubSourceUrl(body.error().Message(), url));
  if (auto checked = CheckLength2Way(body->Size(), info.contentLength); !checked) return std::unexpected(checked.error());
  return body;
}

}  // namespace worker
