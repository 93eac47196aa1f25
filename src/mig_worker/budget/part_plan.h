#pragma once

#include <cstdint>

namespace worker {

// The most parts one multipart upload may have.
inline constexpr int64_t kMaxPartCount = 10000;
// An enlarged part size is raised to a multiple of this.
inline constexpr int64_t MULTIPART_ALIGN = 1048576;

struct PartPlan {
  int64_t part_size = 0;
  int64_t part_count = 0;
};

// Splits an object into parts of `block_size` bytes; when that needs more than
// kMaxPartCount parts, the part size grows to the object size divided by kMaxPartCount,
// rounded up to a multiple of MULTIPART_ALIGN. Needs block_size >= 1.
PartPlan PlanParts(int64_t content_length, int64_t block_size);

}  // namespace worker
