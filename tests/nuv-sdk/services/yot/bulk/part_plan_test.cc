/*
 * Checks the part plans built for each kind of bulk transfer against a table of expected part
 * size, part count and length of the last part, and checks that the last part ends exactly at the
 * object size.
 */
#include "nuv-sdk/services/yot/part_plan.h"

#include <gtest/gtest.h>

namespace nuv::yot {
namespace {

constexpr int64_t MiB = 1048576;

TEST(PartPlan, PartSizesAndCounts) {
  // Worked examples: 30 MiB in 12 MiB parts gives 3 parts, the last holding the 6 MiB left over.
  // 20000 MiB for a parallel upload gives 6667 parts of 3 MiB, the last holding 20000 - 6666*3 = 2
  // MiB.
  const struct {
    const char* name;
    PartPlan plan;
    int64_t part_size, count, last_length;
  } cases[] = {
      {"smallest super file", planSuperFileParts(102400, 102400), MiB, 1, 102400},
      {"12 MiB parts of 30 MiB", planParts(30 * MiB, 12582912), 12 * MiB, 3, 6 * MiB},
      {"unaligned part size", planParts(3 * MiB + 1, MiB + 1), 2 * MiB, 2, MiB + 1},
      {"empty object", planParts(0, MiB), MiB, 0, 0},
      {"no part bound for downloads", planParts(20000 * MiB, MiB), MiB, 20000, MiB},
      {"super file above 10000 parts", planSuperFileParts(20000 * MiB, MiB), 2 * MiB, 10000, 2 * MiB},
      {"parallel upload above 10000 parts", planParallelUploadParts(20000 * MiB, MiB), 3 * MiB, 6667, 2 * MiB},
      {"parallel upload within 10000 parts", planParallelUploadParts(10000 * MiB, MiB), MiB, 10000, MiB},
      {"copy parts", planCopyParts(13 * MiB), 12 * MiB, 2, MiB},
      {"copy of 10000 full parts", planCopyParts(10000 * 12582912LL), 12 * MiB, 10000, 12 * MiB},
      {"copy one byte above", planCopyParts(10000 * 12582912LL + 1), 24 * MiB, 5001, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.plan.PartSize, c.part_size);
    EXPECT_EQ(c.plan.Count, c.count);
    // Only the download plan may go past MAX_PART_NUMBER; every other case must stay within it.
    EXPECT_LE(c.plan.Count, c.name == std::string("no part bound for downloads") ? 20000 : MAX_PART_NUMBER);
    if (c.count > 0) {
      EXPECT_EQ(c.plan.Length(c.count - 1), c.last_length);
      EXPECT_EQ(c.plan.Offset(c.count - 1) + c.plan.Length(c.count - 1), c.plan.Size);
    }
  }
}

}  // namespace
}  // namespace nuv::yot
