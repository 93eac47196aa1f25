/*
 * Serves each read request of a SizedReadDataSource with one GET, then checks the answer's range
 * and reads exactly the requested length from it.
 */
#include "mig_worker/sources/sized_read_source.h"

#include "mig_worker/sources/body_read.h"
#include "mig_worker/sources/range_answer.h"
#include "mig_worker/sources/source_read.h"

namespace worker {

platform::Result<nuv::Body> ReadSizedAnswer(platform::Result<platform::http::Response> answer,
                                            const YotUploadInfo& info, int64_t objectLength) {
  if (!answer) return platform::Fail(std::move(answer.error()));
  if (!info.uploadID.empty()) {
    if (auto ranged = CheckRangeAnswer(answer->status_code, answer->headers.Get("Content-Range"), info, objectLength);
        !ranged) {
      return platform::Fail(std::move(ranged.error()));
    }
  }
  if (!answer->body) return platform::Fail("init bodyStream error: answer without a body");
  // Reads exactly contentLength bytes; the check that follows compares the Body's size with that
  // count.
  auto body = ReadExactBody(*answer->body, info.contentLength);
  if (!body) return body;
  if (auto checked = CheckLength2Way(body->Size(), info.contentLength); !checked) {
    return platform::Fail(std::move(checked.error()));
  }
  return body;
}

platform::Result<nuv::Body> SizedReadDataSource::getBodyStream(const YotUploadInfo& info) const {
  // The object length is the one fixed at construction, so an object resized since the head fails
  // the range check.
  return ReadSizedAnswer(fetch_(RangeOf(info)), info, args_.ContentLength);
}

}  // namespace worker
