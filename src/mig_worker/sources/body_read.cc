/*
 * Reads a source stream into a PartBuffer and hands it over as a Body, in one of two ways. The
 * bounded read allows one byte past the expected length, and the exact read requires exactly that
 * length. Also provides the length comparisons the adapters run on the result. Both readers share
 * fill and wrap every allocation or stream failure as "init bodyStream error: ...".
 */
#include "mig_worker/sources/body_read.h"

#include <algorithm>

#include "mig_worker/sources/part_buffer.h"
#include "platform/sprintf.h"

namespace worker {

namespace {

// Fills the buffer from the stream until it is full or the stream ends.
platform::Result<void> fill(PartBuffer& buffer, platform::http::ByteStream& stream) {
  while (buffer.room() > 0) {
    auto n = stream.Read(buffer.writePtr(), buffer.room());
    if (!n) return platform::Fail(n.error());
    // A zero-byte read is the end of the stream and leaves the buffer partly filled.
    if (*n == 0) break;
    buffer.commit(*n);
  }
  return {};
}

std::unexpected<platform::Error> initBodyStreamError(const platform::Error& cause) {
  return platform::Fail(platform::Sprintf("init bodyStream error: %s", cause.Message()));
}

}  // namespace

platform::Result<nuv::Body> ReadBoundedBody(platform::http::ByteStream& stream, int64_t contentLength) {
  // Example: contentLength 100 gives capacity 101. A stream that sends 101 bytes yields a 101-byte
  // Body, which the later length check rejects. A negative length gives capacity 0, so nothing is
  // read.
  const size_t capacity = contentLength < 0 ? 0 : static_cast<size_t>(contentLength) + 1;
  auto buffer = PartBuffer::Allocate(capacity);
  if (!buffer) return initBodyStreamError(buffer.error());
  if (auto filled = fill(*buffer, stream); !filled) return initBodyStreamError(filled.error());
  return std::move(*buffer).finish();
}

platform::Result<nuv::Body> ReadExactBody(platform::http::ByteStream& stream, int64_t contentLength) {
  // A negative length is clamped to 0, which leaves no room and yields an empty Body.
  const size_t capacity = static_cast<size_t>(std::max<int64_t>(contentLength, 0));
  auto buffer = PartBuffer::Allocate(capacity);
  if (!buffer) return initBodyStreamError(buffer.error());
  if (auto filled = fill(*buffer, stream); !filled) return initBodyStreamError(filled.error());
  // Leftover room means the stream ended early. Example: 10 asked and 4 read leaves room 6 and
  // gives "unexpected EOF"; nothing read gives "EOF".
  if (buffer->room() > 0) {
    return initBodyStreamError(platform::Error(buffer->size() == 0 ? "EOF" : "unexpected EOF"));
  }
  return std::move(*buffer).finish();
}

platform::Result<void> CheckLength2Way(int64_t bytesRead, int64_t contentLength) {
  if (bytesRead == contentLength) return {};
  return platform::Fail(platform::Sprintf("get body stream size: %d not match the actual content length: %d",
                                          bytesRead, contentLength));
}

platform::Result<void> CheckLength3Way(int64_t bytesRead, int64_t contentLength, int64_t declaredLength) {
  if (bytesRead == contentLength && contentLength == declaredLength) return {};
  return platform::Fail(platform::Sprintf(
      "get body stream size: %d not match the actual content length: %d, or content_length: %d", bytesRead,
      contentLength, declaredLength));
}

}  // namespace worker
