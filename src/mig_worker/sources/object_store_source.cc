/*
 * Helpers shared by the object-store adapters. They turn a HEAD into upload arguments, a
 * last-modified date and DEBUG log lines. They also parse Content-Length strictly and read the
 * wall clock.
 */
#include "mig_worker/sources/object_store_source.h"

#include <charconv>
#include <ctime>

#include "logging/workerlog/log.h"
#include "mig_worker/sources/gmt_time.h"
#include "mig_worker/sources/warn_on_failure.h"
#include "platform/sprintf.h"

namespace worker {

platform::Result<sourcesdk::ObjectHead> CheckedHead(platform::Result<sourcesdk::ObjectHead> head, uint32_t logID,
                                                    logengine::FormatArg failureLog) {
  // The result is passed through WarnOnFailure rather than copied, so the caller gets the same
  // error object.
  head = WarnOnFailure(std::move(head), logID, failureLog);
  if (head) workerlog::log::Logger.Debug("[logid:%d] head object success", logID);
  return head;
}

nuv::yot::api::PutObjectArgs ArgsFromHead(const sourcesdk::ObjectHead& head) {
  nuv::yot::api::PutObjectArgs args;
  args.CacheControl = head.cache_control.value_or("");
  args.ContentDisposition = head.content_disposition.value_or("");
  args.ContentType = head.content_type.value_or("");
  // -1 marks a length the HEAD did not declare.
  args.ContentLength = head.content_length.value_or(-1);
  return args;
}

std::string LastModifiedOf(const sourcesdk::ObjectHead& head) {
  if (!head.last_modified_time) return "";
  // The HEAD time is taken as Unix seconds and formatted as an HTTP date.
  return platform::FormatHttpDate(static_cast<int64_t>(*head.last_modified_time));
}

void LogUserMeta(uint32_t logID, const sourcesdk::ObjectHead& head) {
  for (const auto& [key, value] : head.metadata) {
    workerlog::log::Logger.Debug("[logid:%d] resource user meta %s: %s", logID, key, value);
  }
}

platform::Result<int64_t> ParseContentLength(const std::string& text) {
  int64_t length = 0;
  const char* end = text.data() + text.size();
  // from_chars accepts a leading minus for a signed type, so "-5" gives -5. It rejects "+5",
  // spaces and overflow.
  const auto [ptr, ec] = std::from_chars(text.data(), end, length);
  // The empty case is tested explicitly. A value like "12a" stops early, so ptr falls short of end
  // and the value fails.
  if (text.empty() || ec != std::errc() || ptr != end) {
    return platform::Fail(platform::Sprintf("invalid Content-Length %q", text));
  }
  return length;
}

// Wall-clock seconds from std::time.
int64_t NowUnix() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace worker
