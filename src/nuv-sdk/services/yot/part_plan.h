#pragma once

#include <cstdint>

namespace nuv::yot {

inline constexpr int64_t MULTIPART_ALIGN = 1048576;
inline constexpr int64_t MIN_MULTIPART_SIZE = 102400;
inline constexpr int64_t MAX_PART_NUMBER = 10000;

// How an object of Size bytes is cut into Count parts of PartSize bytes (the last one may
// be shorter).
struct PartPlan {
  int64_t Size = 0;
  int64_t PartSize = 0;
  int64_t Count = 0;

  int64_t Offset(int64_t index) const { return index * PartSize; }
  int64_t Length(int64_t index) const;
};

// multipartSize rounded up to MULTIPART_ALIGN; no bound on the count (downloads).
PartPlan planParts(int64_t size, int64_t multipartSize);
// Parts of partSize bytes; when that needs more than MAX_PART_NUMBER parts, the part size grows
// to size / MAX_PART_NUMBER rounded up to a multiple of MULTIPART_ALIGN.
PartPlan planBoundedParts(int64_t size, int64_t partSize);
// planBoundedParts of multipartSize rounded up to MULTIPART_ALIGN.
PartPlan planSuperFileParts(int64_t size, int64_t multipartSize);
// At most MAX_PART_NUMBER parts: the part size grows to (size + 10001) / 10000, aligned.
PartPlan planParallelUploadParts(int64_t size, int64_t multipartSize);
// Parts of DEFAULT_MULTIPART_SIZE, or of the smallest multiple of it that keeps the count
// within MAX_PART_NUMBER.
PartPlan planCopyParts(int64_t size);

}  // namespace nuv::yot
