/*
 * Turns non-positive sizes into an empty plan; every other case goes to planBoundedParts.
 */
#include "mig_worker/budget/part_plan.h"

namespace worker {

PartPlan PlanParts(int64_t content_length, int64_t block_size) {
  if (content_length <= 0 || block_size <= 0) return {};
  return nuv::yot::planBoundedParts(content_length, block_size);
}

}  // namespace worker
