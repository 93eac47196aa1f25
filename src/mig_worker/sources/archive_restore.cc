/*
 * Decides whether an archived object can be read now. It classifies the value of the object's
 * restore header and, when no restore was asked for, starts one through the caller's callback.
 * restoreStateOf counts the quote-separated pieces of the record. applyArchiveRule maps each state
 * to reading the copy, refusing it, or handing the transfer back with a kRetryLater error.
 * findStorageClassRule looks up a storage-class row by exact name.
 */
#include "mig_worker/sources/archive_restore.h"

#include <string>
#include <vector>

#include "logging/workerlog/log.h"
#include "mig_worker/sources/restore_record.h"
#include "platform/sprintf.h"

namespace worker {

namespace {

// Splits on '"': N quotes give N+1 pieces, and *second receives the text between the first and
// second quote. Example: ongoing-request="true" has two quotes, so the result is 3 pieces and
// second is "true".
size_t quotedPieces(std::string_view record, std::string_view* second) {
  size_t pieces = 1;
  size_t from = 0;
  for (size_t quote = record.find('"'); quote != std::string_view::npos; quote = record.find('"', from)) {
    if (pieces == 2) *second = record.substr(from, quote - from);
    ++pieces;
    from = quote + 1;
  }
  // With exactly one quote there is no closing quote, so second is everything after it.
  if (pieces == 2) *second = record.substr(from);
  return pieces;
}

platform::Error resendLater(std::string_view service, uint32_t logID) {
  return platform::Error(
      platform::Error::Kind::kRetryLater,
      platform::Sprintf("[logid:%d] %s restore task, resend to task service", logID, std::string(service)));
}

// The store refuses a second restore of an object while the first one runs.
bool restoreAlreadyRunning(const platform::Error& error) {
  // An error without service fields is never taken for a running restore.
  return error.ServiceFields().has_value() && error.ServiceFields()->status_code == 409;
}

}  // namespace

platform::Result<const StorageClassRule*> findStorageClassRule(std::span<const StorageClassRule> table,
                                                               std::string_view sourceClass) {
  for (const StorageClassRule& rule : table) {
    if (rule.source == sourceClass) return &rule;
  }
  return platform::Fail(platform::Sprintf("source storage class: %s not support", std::string(sourceClass)));
}

RestoreState restoreStateOf(std::string_view record, int64_t nowUnix) {
  if (record.empty()) return RestoreState::kNone;
  std::string_view second;
  const size_t pieces = quotedPieces(record, &second);
  // Five pieces means four quotes, as in a record with both the ongoing flag and an expiry. The
  // copy is readable only if isRestoreRecordUsable also accepts it at nowUnix.
  if (pieces == 5 && isRestoreRecordUsable(record, nowUnix)) return RestoreState::kReadable;
  if (pieces == 3 && second == "true") return RestoreState::kRunning;
  return RestoreState::kUnreadable;
}

platform::Result<bool> applyArchiveRule(std::string_view service, std::string_view record, int64_t nowUnix,
                                        uint32_t logID, const std::function<platform::Result<void>()>& startRestore) {
  auto& log = workerlog::log::Logger;
  switch (restoreStateOf(record, nowUnix)) {
    case RestoreState::kNone:
      // A 409 from the store is treated like a successful start: both fall through to the resend
      // error below.
      if (auto started = startRestore(); !started && !restoreAlreadyRunning(started.error())) {
        log.Warn("[logid:%d] %s restore object error: %s", logID, std::string(service), started.error().Message());
        return platform::Fail(std::move(started.error()));
      }
      return platform::Fail(resendLater(service, logID));
    case RestoreState::kRunning:
      return platform::Fail(resendLater(service, logID));
    case RestoreState::kReadable:
      log.Trace("[logid:%d] change storage class to cold", logID);
      return true;
    case RestoreState::kUnreadable:
      break;
  }
  // Reached only from kUnreadable.
  return false;
}

}  // namespace worker
