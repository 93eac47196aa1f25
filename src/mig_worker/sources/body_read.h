#pragma once

#include <cstdint>

#include "nuv-sdk/nuv/body.h"
#include "platform/error.h"
#include "platform/http/stream.h"

namespace worker {

// Reads a source answer to its end but never more than contentLength + 1 bytes; a negative
// contentLength (the source gave no length) reads nothing. The extra byte lets the length
// check see a source that sends more than asked.
platform::Result<nuv::Body> ReadBoundedBody(platform::http::ByteStream& stream, int64_t contentLength);

// Reads exactly contentLength bytes; a stream that ends earlier fails.
platform::Result<nuv::Body> ReadExactBody(platform::http::ByteStream& stream, int64_t contentLength);

// The bytes read must be the bytes asked for.
platform::Result<void> CheckLength2Way(int64_t bytesRead, int64_t contentLength);
// ... and also the length the source declared in its answer.
platform::Result<void> CheckLength3Way(int64_t bytesRead, int64_t contentLength, int64_t declaredLength);

}  // namespace worker
