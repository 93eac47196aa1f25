#pragma once

#include <optional>
#include <string>

#include "mig_worker/setup/tables.h"
#include "platform/error.h"

namespace worker {

// The outcome of one transfer attempt, or of one of its steps: a result code and, unless the
// code is YOTOK, the error text that the worker reports.
struct AttemptResult {
  WorkerErrorCodeType code = YOTOK;
  std::optional<platform::Error> error;

  bool ok() const { return code == YOTOK; }
};

inline AttemptResult AttemptSucceeded() { return {}; }
inline AttemptResult AttemptFailed(WorkerErrorCodeType code, std::string text) {
  return {code, platform::Error(std::move(text))};
}

}  // namespace worker
