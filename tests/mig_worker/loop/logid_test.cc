/*
 * Checks that getNewLogid sets, in bits 20 to 31, every set bit of the process id's low 12 bits,
 * and that 100 calls give mostly distinct ids.
 */
#include "mig_worker/loop/logid.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <set>

namespace worker {
namespace {

TEST(LogidTest, CarriesTheProcessIdInTheTopBits) {
  const uint32_t pid_bits = (static_cast<uint32_t>(::getpid()) & 0xfffu) << 20;
  std::set<uint32_t> seen;
  for (int i = 0; i < 100; ++i) {
    const uint32_t id = getNewLogid();
    EXPECT_EQ(id & pid_bits, pid_bits);
    seen.insert(id);
  }
  EXPECT_GT(seen.size(), 90u);
}

}  // namespace
}  // namespace worker
