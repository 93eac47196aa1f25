/*
 * Checks and reads a source's answer to a whole or ranged object request. RangeOf builds the Range
 * header value, CheckRangeAnswer compares the status and Content-Range of the answer with what was
 * asked, and ReadExactChecked reads exactly the asked bytes and compares three lengths.
 * ReadSourceAnswer runs these in that order on one answer. A transport failure, a wrong range, a
 * missing body or a length mismatch each end the read with an error.
 */
#include "mig_worker/source_read.h"

#include <charconv>

#include "mig_worker/body_read.h"
#include "platform/sprintf.h"

namespace worker {

namespace {

// "bytes <first>-<last>/<total or *>" naming exactly first..last.
bool contentRangeNames(std::string_view header, int64_t first, int64_t last) {
  // The six-character prefix "bytes " must come first; a unit other than bytes never matches.
  if (!header.starts_with("bytes ")) return false;
  header.remove_prefix(6);
  const char* end = header.data() + header.size();
  int64_t gotFirst = -1;
  int64_t gotLast = -1;
  // Example: "bytes 0-99/1000" yields gotFirst 0 and gotLast 99. The text after '/' is never
  // parsed, so a total of "*" or any other text passes.
  auto r = std::from_chars(header.data(), end, gotFirst);
  if (r.ec != std::errc() || r.ptr == end || *r.ptr != '-') return false;
  r = std::from_chars(r.ptr + 1, end, gotLast);
  // The answer must carry a '/' after the last byte, so "bytes 0-99" with no total part is
  // refused.
  if (r.ec != std::errc() || r.ptr == end || *r.ptr != '/') return false;
  return gotFirst == first && gotLast == last;
}

}  // namespace

std::optional<std::string> RangeOf(const YotUploadInfo& info) {
  // An empty uploadID asks for the whole object, so no Range header is sent.
  if (info.uploadID.empty()) return std::nullopt;
  // The range is inclusive: rangeStart 100 and rangeEnd 199 give "bytes=100-199", which is 100
  // bytes.
  return platform::Sprintf("bytes=%d-%d", info.rangeStart, info.rangeEnd);
}

platform::Result<void> CheckRangeAnswer(int statusCode, std::string_view contentRange, const YotUploadInfo& info,
                                        int64_t objectLength) {
  if (info.uploadID.empty()) return {};
  if (statusCode == 206) {
    if (contentRangeNames(contentRange, info.rangeStart, info.rangeEnd)) return {};
    return platform::Fail(platform::Sprintf("source answered the range %q for bytes=%d-%d", std::string(contentRange),
                                            info.rangeStart, info.rangeEnd));
  }
  // A plain 200 passes for a ranged request only when the range is the whole object, for example
  // 0-499 of a 500-byte object.
  if (statusCode == 200 && info.rangeStart == 0 && info.rangeEnd == objectLength - 1) return {};
  return platform::Fail(platform::Sprintf("source did not answer the range bytes=%d-%d, status code: %d",
                                          info.rangeStart, info.rangeEnd, statusCode));
}

platform::Result<nuv::Body> ReadExactChecked(platform::http::ByteStream& stream, const YotUploadInfo& info,
                                             int64_t declaredLength) {
  // Reads info.contentLength bytes whatever the answer declared, so any extra bytes stay unread;
  // the declared length is compared afterwards.
  auto body = ReadExactBody(stream, info.contentLength);
  if (!body) return body;
  if (auto checked = CheckLength3Way(body->Size(), info.contentLength, declaredLength); !checked) {
    return std::unexpected(checked.error());
  }
  return body;
}

platform::Result<nuv::Body> ReadSourceAnswer(platform::Result<platform::http::Response> answer,
                                             const YotUploadInfo& info, int64_t objectLength,
                                             const AnswerRules& rules) {
  // failureFormat takes the cause as its single %s.
  if (!answer) return platform::Fail(platform::Sprintf(rules.failureFormat, answer.error().Message()));
  if (auto ranged = CheckRangeAnswer(answer->status_code, answer->headers.Get("Content-Range"), info, objectLength);
      !ranged) {
    return std::unexpected(ranged.error());
  }
  if (!answer->body) return platform::Fail(platform::Sprintf(rules.failureFormat, "answer without a body"));
  // Without a declared length (negative), missingLengthIsAsked substitutes the asked length, so
  // the three-way check reduces to bytes read against bytes asked. Otherwise the negative value
  // reaches the check and fails it.
  const int64_t declared =
      answer->content_length < 0 && rules.missingLengthIsAsked ? info.contentLength : answer->content_length;
  return ReadExactChecked(*answer->body, info, declared);
}

}  // namespace worker
