#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "mig_worker/sources/source_storage_class.h"
#include "platform/error.h"

// The archive rule of the stores whose adapters start a restore themselves (OSS, TOS): an
// archived object is read only once its restore has finished; until then the transfer goes
// back to the agent, which hands it out again later without counting a retry.
namespace worker {

enum class RestoreState {
  kNone,        // no record: no restore was asked for
  kRunning,     // ongoing-request="true"
  kReadable,    // finished, and the restored copy has not expired
  kUnreadable,  // expired, or a record of another shape
};

// The row of the source class, by exact comparison; a class without a row fails with
// "source storage class: %s not support".
platform::Result<const StorageClassRule*> findStorageClassRule(std::span<const StorageClassRule> table,
                                                                             std::string_view sourceClass);

// The state a restore header's value describes at nowUnix.
RestoreState restoreStateOf(std::string_view record, int64_t nowUnix);

// Applies the rule to an archived object. Returns true when its restored copy can be read,
// false when it cannot (an expired copy); fails with "[logid:%d] <service> restore task,
// resend to task service" (kind kRetryLater) after starting a restore, when one is already
// running, and when the store refuses the request because one is (status 409), or with the
// request's own error.
platform::Result<bool> applyArchiveRule(std::string_view service, std::string_view record,
                                                      int64_t nowUnix, uint32_t logID,
                                                      const std::function<platform::Result<void>()>& startRestore);

}  // namespace worker
