/*
 * Checks that a ranged read's answer covers exactly the bytes asked for, using the status code and
 * the parsed Content-Range header.
 */
#include "mig_worker/range_answer.h"

#include <charconv>
#include <string_view>

#include "platform/sprintf.h"

namespace worker {

namespace {

// Parses "bytes first-last/..." with from_chars; the total after the slash is not read, so "bytes
// 0-99/500" matches first 0 and last 99.
bool contentRangeIs(std::string_view v, int64_t first, int64_t last) {
  if (!v.starts_with("bytes ")) return false;
  v.remove_prefix(6);
  const char* end = v.data() + v.size();
  int64_t got_first = -1, got_last = -1;
  auto r = std::from_chars(v.data(), end, got_first);
  // A non-number, or a missing '-' or '/', rejects the header.
  if (r.ec != std::errc() || r.ptr == end || *r.ptr != '-') return false;
  r = std::from_chars(r.ptr + 1, end, got_last);
  if (r.ec != std::errc() || r.ptr == end || *r.ptr != '/') return false;
  return got_first == first && got_last == last;
}

}  // namespace

platform::Result<void> CheckRangeAnswer(int statusCode, const std::string& contentRange, const YotUploadInfo& info,
                                        int64_t objectLength) {
  if (statusCode == 206) {
    if (contentRangeIs(contentRange, info.rangeStart, info.rangeEnd)) return {};
    return platform::Fail(platform::Sprintf("source answered the range %q for bytes=%d-%d", contentRange,
                                            info.rangeStart, info.rangeEnd));
  }
  // A 200 carries the whole body, so it passes only when the range spans the whole object, e.g.
  // bytes 0-499 of a 500-byte object.
  if (statusCode == 200 && info.rangeStart == 0 && info.rangeEnd == objectLength - 1) return {};
  return platform::Fail(platform::Sprintf("source did not answer the range bytes=%d-%d, status code: %d",
                                          info.rangeStart, info.rangeEnd, statusCode));
}

}  // namespace worker
