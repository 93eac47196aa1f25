/*
 * Computes how an object of a given size is split into parts. Each plan holds the size, a part
 * size and a part count, and Length gives the byte count of the part at each index from 0 to
 * Count-1. The planners differ in how they choose the part size and in whether they keep the count
 * within MAX_PART_NUMBER.
 */
#include "nuv-sdk/services/yot/part_plan.h"

#include <algorithm>
#include <limits>

#include "nuv-sdk/services/yot/client.h"

namespace nuv::yot {

namespace {

// Integer division rounded up for positive operands. For example, ceilDiv(10, 4) is 2 + 1 = 3.
int64_t ceilDiv(int64_t a, int64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

int64_t roundUp(int64_t value, int64_t unit) {
  // The limit is the largest multiple of unit that fits in int64_t. Capping there means
  // ceilDiv(value, unit) * unit cannot overflow.
  const int64_t limit = std::numeric_limits<int64_t>::max() / unit * unit;
  return value > limit ? limit : ceilDiv(value, unit) * unit;
}

PartPlan withPartSize(int64_t size, int64_t partSize) {
  // A size of zero or less gives zero parts.
  return PartPlan{size, partSize, size <= 0 ? 0 : ceilDiv(size, partSize)};
}

}  // namespace

// The result is PartSize unless fewer bytes remain after Offset(index), in which case it is the
// remainder.
int64_t PartPlan::Length(int64_t index) const { return std::min(PartSize, Size - Offset(index)); }

PartPlan planParts(int64_t size, int64_t multipartSize) {
  return withPartSize(size, roundUp(multipartSize, MULTIPART_ALIGN));
}

PartPlan planBoundedParts(int64_t size, int64_t partSize) {
  const PartPlan plan = withPartSize(size, partSize);
  if (plan.Count <= MAX_PART_NUMBER) return plan;
  // When the count would exceed MAX_PART_NUMBER, the new part size is size / MAX_PART_NUMBER
  // rounded up, then rounded up to a multiple of MULTIPART_ALIGN.
  return withPartSize(size, roundUp(ceilDiv(size, MAX_PART_NUMBER), MULTIPART_ALIGN));
}

PartPlan planSuperFileParts(int64_t size, int64_t multipartSize) {
  return planBoundedParts(size, roundUp(multipartSize, MULTIPART_ALIGN));
}

PartPlan planParallelUploadParts(int64_t size, int64_t multipartSize) {
  const PartPlan plan = planParts(size, multipartSize);
  if (plan.Count <= MAX_PART_NUMBER) return plan;
  // The min keeps the addition of 10001 from overflowing int64_t.
  return withPartSize(size, roundUp((std::min(size, std::numeric_limits<int64_t>::max() - 10001) + 10001) / MAX_PART_NUMBER, MULTIPART_ALIGN));
}

PartPlan planCopyParts(int64_t size) {
  if (size <= MAX_PART_NUMBER * DEFAULT_MULTIPART_SIZE) return withPartSize(size, DEFAULT_MULTIPART_SIZE);
  // Past the default threshold, the part size is the smallest multiple of DEFAULT_MULTIPART_SIZE
  // that is at least ceilDiv(size, MAX_PART_NUMBER).
  return withPartSize(size, ceilDiv(ceilDiv(size, MAX_PART_NUMBER), DEFAULT_MULTIPART_SIZE) * DEFAULT_MULTIPART_SIZE);
}

}  // namespace nuv::yot
