/*
 * Provides the shared steps the object-store adapters use to turn a source answer into an upload
 * body. RangeOf builds the Range header value. ReadExactChecked reads the body and compares three
 * lengths. ReadSourceAnswer runs a whole answer through these steps in order: it wraps a request
 * failure, checks the range, requires a body, picks the declared length and ends with
 * ReadExactChecked.
 */
#include "mig_worker/sources/source_read.h"

#include "mig_worker/sources/body_read.h"
#include "platform/sprintf.h"

namespace worker {

std::optional<std::string> RangeOf(const YotUploadInfo& info) {
  // An empty uploadID means a whole-object read, so no Range header is sent. With rangeStart 0 and
  // rangeEnd 1023 the value is "bytes=0-1023", where both ends are inclusive.
  if (info.uploadID.empty()) return std::nullopt;
  return platform::Sprintf("bytes=%d-%d", info.rangeStart, info.rangeEnd);
}

platform::Result<nuv::Body> ReadExactChecked(platform::http::ByteStream& stream, const YotUploadInfo& info,
                                             int64_t declaredLength) {
  auto body = ReadExactBody(stream, info.contentLength);
  if (!body) return body;
  // Compares the bytes actually read, the length asked for and the length the answer declared; a
  // mismatch returns that check's error in place of the body.
  if (auto checked = CheckLength3Way(body->Size(), info.contentLength, declaredLength); !checked) {
    return platform::Fail(checked.error());
  }
  return body;
}

platform::Result<nuv::Body> ReadSourceAnswer(platform::Result<platform::http::Response> answer,
                                             const YotUploadInfo& info, int64_t objectLength,
                                             const AnswerRules& rules) {
  if (!answer) return platform::Fail(platform::Sprintf(rules.failureFormat, answer.error().Message()));
  // The range check comes before the body check, so a wrong Content-Range or status fails even
  // when the answer has a body.
  if (auto ranged = CheckRangeAnswer(answer->status_code, answer->headers.Get("Content-Range"), info, objectLength);
      !ranged) {
    return platform::Fail(ranged.error());
  }
  if (!answer->body) return platform::Fail(platform::Sprintf(rules.failureFormat, "answer without a body"));
  // A negative content_length means the answer gave no length. With missingLengthIsAsked the asked
  // length stands in, so the 3-way check compares only the bytes read. Otherwise the negative
  // value goes to the check as it is.
  const int64_t declared =
      answer->content_length < 0 && rules.missingLengthIsAsked ? info.contentLength : answer->content_length;
  return ReadExactChecked(*answer->body, info, declared);
}

}  // namespace worker
