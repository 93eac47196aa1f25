#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mig_worker/sources/data_source.h"
#include "mig_worker/sources/range_answer.h"
#include "nuv-sdk/nuv/body.h"
#include "platform/error.h"
#include "platform/http/response.h"
#include "platform/http/stream.h"

// What the object-store adapters share when they read an object's bytes.
namespace worker {

// The Range header value of a read request ("bytes=<start>-<end>"), none for a whole read.
std::optional<std::string> RangeOf(const YotUploadInfo& info);

// Exactly contentLength bytes of the stream, then the 3-way length check against the length
// the answer declared.
platform::Result<nuv::Body> ReadExactChecked(platform::http::ByteStream& stream,
                                                           const YotUploadInfo& info, int64_t declaredLength);

// How an adapter reads an answer of a source client.
struct AnswerRules {
  // Wraps a failed request: "get source object error: %s" or the adapter's own text.
  std::string_view failureFormat;
  // An answer without a length counts as having the asked length.
  bool missingLengthIsAsked = false;
};

// The bytes of a source client's GET answer for one read request: the request's failure
// wrapped, the range checked, an exact read and the 3-way check. The answer is closed on
// every path.
platform::Result<nuv::Body> ReadSourceAnswer(platform::Result<platform::http::Response> answer,
                                                           const YotUploadInfo& info, int64_t objectLength,
                                                           const AnswerRules& rules);

}  // namespace worker
