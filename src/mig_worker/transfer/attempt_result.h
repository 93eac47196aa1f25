#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mig_worker/codes/tables.h"
#include "platform/error.h"

namespace worker {

// The outcome of one transfer attempt, or of one of its steps: a result code and, unless the
// code is YOTOK, the error text that the worker reports.
struct AttemptResult {
  WorkerErrorCodeType code = YOTOK;
  std::optional<platform::Error> error;
  // For an upload that succeeded: the ETag the stored object must carry besides its size;
  // empty for the size alone.
  std::string storedETag;
  // For an upload that succeeded: the store's answer already shows the stored bytes are the
  // source's, so the stored object need not be looked at.
  bool provenByAnswer = false;

  bool ok() const { return code == YOTOK; }
};

inline AttemptResult AttemptSucceeded() { return {}; }
inline AttemptResult AttemptFailed(WorkerErrorCodeType code, std::string text) {
  return {.code = code, .error = platform::Error(std::move(text)), .storedETag = {}, .provenByAnswer = false};
}

// Why a task is given back to the task service, which hands it out again later without
// counting a retry.
inline constexpr std::string_view kWorkerStopping = "the worker is stopping, resend to task service";
inline constexpr std::string_view kHostMemoryLow =
    "the host's available memory stayed at or below MemUsedThreshHold, resend to task service";

inline AttemptResult HandedBack(std::string_view why) { return AttemptFailed(OssArchiveUnfinished, std::string(why)); }

}  // namespace worker
