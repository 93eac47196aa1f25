/*
 * Checks that a source's answer to a ranged GET covers exactly the requested bytes, by parsing its
 * Content-Range header against the requested range and the known object length.
 */
#include "mig_worker/sources/range_answer.h"

#include <charconv>
#include <string>

#include "platform/sprintf.h"

namespace worker {

namespace {

// "bytes <first>-<last>/<total or *>" naming exactly first..last of total bytes.
bool contentRangeNames(std::string_view header, int64_t first, int64_t last, int64_t total) {
  // For example, "bytes 0-99/1000" names first 0 and last 99 of 1000 bytes; other leading text, a
  // missing "-" or "/", or other numbers fail.
  if (!header.starts_with("bytes ")) return false;
  header.remove_prefix(6);
  const char* end = header.data() + header.size();
  int64_t gotFirst = -1;
  int64_t gotLast = -1;
  auto r = std::from_chars(header.data(), end, gotFirst);
  if (r.ec != std::errc() || r.ptr == end || *r.ptr != '-') return false;
  r = std::from_chars(r.ptr + 1, end, gotLast);
  if (r.ec != std::errc() || r.ptr == end || *r.ptr != '/') return false;
  if (gotFirst != first || gotLast != last) return false;
  const std::string_view gotTotal(r.ptr + 1, static_cast<size_t>(end - r.ptr - 1));
  if (gotTotal == "*") return true;
  int64_t totalValue = -1;
  r = std::from_chars(gotTotal.data(), gotTotal.data() + gotTotal.size(), totalValue);
  // The total must fill the rest of the header, so trailing text fails.
  return r.ec == std::errc() && r.ptr == gotTotal.data() + gotTotal.size() && totalValue == total;
}

}  // namespace

platform::Result<void> CheckRangeAnswer(int statusCode, std::string_view contentRange, const YotUploadInfo& info,
                                        int64_t objectLength) {
  // An empty uploadID is a whole read, and its status is not looked at here.
  if (info.uploadID.empty()) return {};
  if (statusCode == 206) {
    if (contentRangeNames(contentRange, info.rangeStart, info.rangeEnd, objectLength)) return {};
    return platform::Fail(platform::Sprintf("source answered the range %q for bytes=%d-%d", std::string(contentRange),
                                            info.rangeStart, info.rangeEnd));
  }
  // A server may ignore Range and send the whole object; that fits only when the range spans it,
  // e.g. bytes=0-999 of a 1000-byte object.
  if (statusCode == 200 && info.rangeStart == 0 && info.rangeEnd == objectLength - 1) return {};
  return platform::Fail(platform::Sprintf("source did not answer the range bytes=%d-%d, status code: %d",
                                          info.rangeStart, info.rangeEnd, statusCode));
}

}  // namespace worker
