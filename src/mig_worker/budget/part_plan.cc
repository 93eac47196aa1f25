#include "mig_worker/budget/part_plan.h"

namespace worker {
namespace {

int64_t CeilDiv(int64_t n, int64_t d) { return n / d + (n % d != 0 ? 1 : 0); }

}  // namespace

PartPlan PlanParts(int64_t content_length, int64_t block_size) {
  PartPlan plan;
  if (content_length <= 0 || block_size <= 0) return plan;
  plan.part_size = block_size;
  plan.part_count = CeilDiv(content_length, block_size);
  if (plan.part_count > kMaxPartCount) {
    plan.part_size = CeilDiv(CeilDiv(content_length, kMaxPartCount), MULTIPART_ALIGN) * MULTIPART_ALIGN;
    plan.part_count = CeilDiv(content_length, plan.part_size);
  }
  return plan;
}

}  // namespace worker
