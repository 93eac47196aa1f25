#pragma once

#include <cstdint>

#include "nuv-sdk/services/yot/part_plan.h"

namespace worker {

using nuv::yot::PartPlan;

// Splits an object into parts of `block_size` bytes, at most MAX_PART_NUMBER of them (the
// destination's cut, nuv::yot::planBoundedParts); no parts for an empty object or a
// block_size below 1.
PartPlan PlanParts(int64_t content_length, int64_t block_size);

}  // namespace worker
