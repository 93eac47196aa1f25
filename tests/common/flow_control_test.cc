#include "common/flow_control.h"

#include <gtest/gtest.h>

#include <limits>

#include "task_fixture.h"

namespace common {
namespace {

using testing::MakeTask;
constexpr int64_t kStart = 1'700'000'000;
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

class FlowControlTest : public ::testing::Test {
 protected:
  CodedResult Offer(FlowControl& flow, int64_t size = 1, const std::string& bucket = "dst-bucket") {
    return flow.Check(*MakeTask("t", "m", size, 3, bucket));
  }
  // How many one-byte tasks pass before the first refusal (bounded).
  int PassCount(FlowControl& flow, const std::string& bucket = "dst-bucket") {
    int passed = 0;
    while (passed < 1000 && Offer(flow, 1, bucket).ok()) ++passed;
    return passed;
  }
  ManualClock clock_{kStart};
};

TEST_F(FlowControlTest, QpsAllowanceGrowsWithEverySecondOfTheWindow) {
  FlowControl flow({10, kMax, 60}, clock_);
  EXPECT_EQ(PassCount(flow), 10);
  EXPECT_EQ(Offer(flow), (CodedResult{CodeTaskQuotaReached, "task qps reach quota"}));
  clock_.Advance(3);
  EXPECT_EQ(PassCount(flow), 30);  // 40 in all within the first four seconds
  clock_.Advance(57);               // a new window
  EXPECT_EQ(PassCount(flow), 10);
}

TEST_F(FlowControlTest, BandwidthAllowanceAndOversizedObjects) {
  FlowControl flow({1000, 131072, 60}, clock_);
  EXPECT_TRUE(Offer(flow, 10'000'000).ok());
  EXPECT_EQ(Offer(flow, 1), (CodedResult{CodeTaskQuotaReached, "task bandwith reach quota"}));
  // The oversized object was charged in full: a second later the allowance is still used up.
  clock_.Advance(1);
  EXPECT_EQ(Offer(flow, 1).message, "task bandwith reach quota");
  clock_.Advance(60);
  EXPECT_TRUE(Offer(flow, 131072).ok());
  EXPECT_EQ(Offer(flow, 1).message, "task bandwith reach quota");
  EXPECT_TRUE(Offer(flow, 0).ok());
}

TEST_F(FlowControlTest, ZeroBudgetsRefuseEverything) {
  for (QuotaCfg quota : {QuotaCfg{0, 100, 60}, QuotaCfg{100, 0, 60}}) {
    FlowControl flow(quota, clock_);
    EXPECT_EQ(Offer(flow, 0), (CodedResult{CodeTaskQuotaReached, "reach quota"}));
  }
}

TEST_F(FlowControlTest, NonPositiveIntervalStartsAWindowAtEveryCheck) {
  for (int64_t interval : {0, -5}) {
    FlowControl flow({1, 1, interval}, clock_);
    EXPECT_EQ(PassCount(flow), 1000);
  }
}

// The windows run on the monotonic clock: a wall clock set forward hands out no allowance
// for the seconds it skipped, and one set back neither refuses nor starts a window early.
TEST_F(FlowControlTest, AWallClockStepAdmitsNothingMore) {
  FlowControl flow({10, kMax, 60}, clock_);
  EXPECT_EQ(PassCount(flow), 10);
  clock_.Set(kStart + 50);
  EXPECT_EQ(PassCount(flow), 0);
  clock_.Set(kStart - 3600);
  EXPECT_EQ(PassCount(flow), 0);
  clock_.Advance(1);
  EXPECT_EQ(PassCount(flow), 10);
}

TEST_F(FlowControlTest, ARefusedTaskLearnsTheNextSecondThatCanAdmitIt) {
  const auto next = [&](FlowControl& flow, int64_t size = 1, const std::string& bucket = "dst-bucket") {
    return flow.nextAdmission(*MakeTask("t", "m", size, 3, bucket));
  };
  FlowControl flow({10, kMax, 3}, clock_);
  EXPECT_EQ(PassCount(flow), 10);
  EXPECT_EQ(next(flow), 1);
  clock_.Advance(1);
  EXPECT_EQ(PassCount(flow), 10);
  EXPECT_EQ(next(flow), 2);
  clock_.Advance(2);  // the window is over: the next check starts one
  EXPECT_EQ(next(flow), 3);
  EXPECT_EQ(PassCount(flow), 10);

  // Quotas of 0 admit nothing whatever the time; a bucket's bandwidth of 0 lets empty objects by.
  FlowControl closed({0, kMax, 60}, clock_);
  EXPECT_EQ(next(closed), std::nullopt);
  ASSERT_TRUE(flow.setBucketQuota("shut", {0, kMax, 60}, MigrationTaskType).has_value());
  ASSERT_TRUE(flow.setBucketQuota("narrow", {5, 0, 60}, MigrationTaskType).has_value());
  EXPECT_EQ(next(flow, 1, "shut"), std::nullopt);
  EXPECT_EQ(next(flow, 1, "narrow"), std::nullopt);
  EXPECT_EQ(next(flow, 0, "narrow"), 4);
}

TEST_F(FlowControlTest, ArithmeticSaturatesInsteadOfOverflowing) {
  FlowControl flow({kMax, kMax, kMax}, clock_);
  EXPECT_TRUE(Offer(flow, kMax).ok());
  clock_.Advance(kMax);  // elapsed near the int64 limit: the allowance saturates
  EXPECT_TRUE(Offer(flow, kMax).ok());
  EXPECT_TRUE(Offer(flow, kMax).ok());
}

TEST_F(FlowControlTest, BucketQuotasLimitTheirOwnBucketAndChargeTheTotal) {
  FlowControl flow({4, kMax, 60}, clock_);
  ASSERT_TRUE(flow.setBucketQuota("slow", {1, kMax, 999}, MigrationTaskType).has_value());
  ASSERT_TRUE(flow.setBucketQuota("narrow", {100, 10, 999}, MigrationTaskType).has_value());
  EXPECT_TRUE(Offer(flow, 1, "slow").ok());
  EXPECT_EQ(Offer(flow, 1, "slow"), (CodedResult{CodeTaskQuotaReached, "bucket level task qps reach quota"}));
  EXPECT_TRUE(Offer(flow, 10, "narrow").ok());
  EXPECT_EQ(Offer(flow, 1, "narrow").message, "bucket level task bandwith reach quota");
  // Four tasks were charged to the total, the refused ones included.
  EXPECT_EQ(Offer(flow, 1, "unlimited").message, "task qps reach quota");
  // Bucket usage resets with the total window.
  clock_.Advance(60);
  EXPECT_TRUE(Offer(flow, 1, "slow").ok());
}

TEST_F(FlowControlTest, BucketWithZeroBudgets) {
  FlowControl flow({100, kMax, 60}, clock_);
  ASSERT_TRUE(flow.setBucketQuota("b", {5, 0, 60}, MigrationTaskType).has_value());
  EXPECT_TRUE(Offer(flow, 0, "b").ok());
  EXPECT_EQ(Offer(flow, 1, "b").message, "bucket level task bandwith reach quota");
  ASSERT_TRUE(flow.setBucketQuota("b", {0, kMax, 60}, MigrationTaskType).has_value());
  EXPECT_EQ(Offer(flow, 0, "b").message, "bucket level task qps reach quota");
}

TEST_F(FlowControlTest, QuotaChangesAndLookups) {
  FlowControl flow({10, kMax, 60}, clock_);
  EXPECT_EQ(PassCount(flow), 10);
  // Lowering the total mid-window counts against what is already charged.
  ASSERT_TRUE(flow.setTotalQuota({5, kMax, 60}, MigrationTaskType).has_value());
  clock_.Advance(1);
  EXPECT_EQ(PassCount(flow), 0);
  EXPECT_EQ(flow.getTotalQuota(MigrationTaskType), (QuotaCfg{5, kMax, 60}));
  EXPECT_EQ(flow.getTotalQuota(3), std::nullopt);
  EXPECT_EQ(flow.setTotalQuota({}, 3).error().Message(), "no such task type 3");
  EXPECT_EQ(flow.setBucketQuota("b", {}, 2).error().Message(), "no such task type 2");

  ASSERT_TRUE(flow.setBucketQuota("a", {1, 2, 3}, MigrationTaskType).has_value());
  ASSERT_TRUE(flow.replaceBucketQuotas({{"b", {4, 5, 6}}, {"c", {7, 8, 9}}}, MigrationTaskType).has_value());
  EXPECT_EQ(flow.getBucketQuota("a", MigrationTaskType), std::nullopt);
  EXPECT_EQ(flow.getBucketQuota("c", MigrationTaskType), (QuotaCfg{7, 8, 9}));
  ASSERT_TRUE(flow.clearBucketQuota(MigrationTaskType).has_value());
  EXPECT_TRUE(flow.clearBucketQuota(7).has_value());
  EXPECT_EQ(flow.getBucketQuota("b", MigrationTaskType), std::nullopt);
}

}  // namespace
}  // namespace common
