#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "agent/migration_record.h"
#include "agent/slice_task.h"
#include "platform/clock.h"
#include "platform/error.h"

namespace agent {

// The fields every task of the migration shares, with the [Agent] lease and retry settings.
SliceTaskSource NewSliceTaskSource(const MigrationTaskInfo& record);

// One line into one task in the migration's buffer; fails with "the task buffer is full".
// The caller holds the buffer lock.
platform::Result<void> processObjectTransfer(const SliceTaskSource& source,
                                                           const std::vector<std::string>& fields, int64_t offset,
                                                           MigrationTaskInfo& record, const platform::Clock& clock);

// Reads the migration's current slice from its saved offset into its buffer until the
// buffer refuses, the slice ends (then marked read and, unless kept, deleted) or `stop` is
// set. Takes the buffer lock for the whole read, so a checkpoint walk never sees half of it.
void generateTaskTolocalBuffer(MigrationTaskInfo& record, const std::atomic<bool>& stop,
                               const platform::Clock& clock);

}  // namespace agent
