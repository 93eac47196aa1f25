#include "common/flow_control.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "task_fixture.h"
#include "tests/fakes/clock/manual_clock.h"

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
  fakes::ManualClock clock_{kStart};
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
  // The oversized object was charged in full: a second later the allowance is still used up,
  // and the next window starts with what it exceeded (10,000,000 bytes are 76.3 seconds of
  // the budget), so it is paid off at the budget's pace.
  clock_.Advance(1);
  EXPECT_EQ(Offer(flow, 1).message, "task bandwith reach quota");
  clock_.Advance(59);
  EXPECT_EQ(Offer(flow, 1).message, "task bandwith reach quota");
  EXPECT_EQ(flow.nextAdmission(*MakeTask("t", "m", 131072)), 77);
  clock_.Advance(16);
  EXPECT_EQ(Offer(flow, 131072).message, "task bandwith reach quota");
  clock_.Advance(1);
  EXPECT_TRUE(Offer(flow, 131072).ok());
  EXPECT_TRUE(Offer(flow, 0).ok());
}

// Objects larger than the allowance still pass, but what they exceed is charged to the
// windows that follow: over any minute the bytes admitted stay within the budget plus one
// object, whatever the window's length.
TEST_F(FlowControlTest, LargeObjectsKeepToTheBudgetOverAnyMinute) {
  constexpr int64_t kBudget = 131072;  // 1 Mbit/s
  constexpr int64_t kObject = 10'000'000;
  for (int64_t interval : {1, 7, 60}) {
    SCOPED_TRACE(interval);
    FlowControl flow({1000, kBudget, interval}, clock_);
    std::vector<int64_t> admitted_at;
    for (int64_t second = 0; second < 900; ++second, clock_.Advance(1)) {
      while (Offer(flow, kObject).ok()) admitted_at.push_back(second);
    }
    ASSERT_GE(admitted_at.size(), 10u);  // never starved: about one per 76 seconds
    for (size_t first = 0; first < admitted_at.size(); ++first) {
      size_t within = 0;
      while (first + within < admitted_at.size() && admitted_at[first + within] < admitted_at[first] + 60) ++within;
      EXPECT_LE(static_cast<int64_t>(within) * kObject, 60 * kBudget + kObject) << "from second " << admitted_at[first];
    }
  }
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

  // Quotas of 0 or below admit nothing whatever the time (a window of no length starts anew
  // at every check, so without this a refusal would be tried again at once, for ever); a
  // bucket's bandwidth of 0 lets empty objects by.
  for (QuotaCfg never : {QuotaCfg{-1, kMax, 0}, QuotaCfg{10, -1, 0}, QuotaCfg{-1, kMax, 60}}) {
    FlowControl negative(never, clock_);
    EXPECT_FALSE(negative.Check(*MakeTask("t", "m", 1, 3)).ok());
    EXPECT_EQ(next(negative), std::nullopt);
  }
  FlowControl open_total({10, kMax, 0}, clock_);
  ASSERT_TRUE(open_total.setBucketQuota("dst-bucket", {-1, kMax, 1}, MigrationTaskType).has_value());
  EXPECT_EQ(next(open_total), std::nullopt);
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
  // A new total starts a window of its own: what the old one admitted within its budget is
  // not charged to it.
  ASSERT_TRUE(flow.setTotalQuota({5, kMax, 60}, MigrationTaskType).has_value());
  EXPECT_EQ(PassCount(flow), 5);
  clock_.Advance(1);
  EXPECT_EQ(PassCount(flow), 5);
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
