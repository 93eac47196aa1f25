/*
 * Tests the worker's transfer budgets. TransferQuotas holds two pools, read through bandwidth()
 * and memory(): Check charges bytes up to a fixed cap, and CheckMem charges memory up to a cap set
 * by the planned part size. ByteBudget is the blocking pool beneath them; waiting charges are
 * served first come, first served, a stop token withdraws a waiting charge, and the total can be
 * moved while charges wait. QuotaCharges returns what it took on every way out. HostMemoryGate
 * polls a memory probe through an injected sleep, and ReuseRecentReading caches that probe's
 * successful readings against a clock.
 */
#include "mig_worker/budget/quota.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <thread>
#include <vector>

#include "mig_worker/budget/host_memory.h"
#include "mig_worker/budget/part_plan.h"
#include "mig_worker/setup/interruptible_sleep.h"
#include "tests/fakes/clock/manual_clock.h"

namespace worker {
namespace {

// 2^20 bytes; kGiB below is 2^30.
constexpr int64_t kMiB = 1048576;
constexpr int64_t kGiB = 1024 * kMiB;

// With the default block size and multi of 2, the byte cap per charge is 8 MiB x 2 = 16 MiB.
TransferQuotas MakeFlowControl(int64_t total_bandwidth, int64_t total_mem, int64_t block_size = 8 * kMiB,
                            int64_t multi = 2) {
  return TransferQuotas(TransferQuotaSettings{.total_bandwidth = total_bandwidth,
                                         .total_mem_used = total_mem,
                                         .block_size = block_size,
                                         .multi_max_concurrency = multi});
}

// Starts a charge on another thread and returns once that charge is known to be waiting.
std::future<std::optional<int64_t>> ChargeThatWaits(ByteBudget& budget, int64_t size, int64_t cap,
                                                    std::stop_token stop = {}) {
  // Shared so the promise lives as long as the async task that sets it.
  auto waiting = std::make_shared<std::promise<void>>();
  auto waiting_seen = waiting->get_future();
  // The budget is captured by reference, so the caller must keep it alive until the returned
  // future is resolved.
  auto result = std::async(std::launch::async, [&budget, size, cap, waiting, stop] {
    bool told = false;
    return budget.Charge(
        size, cap,
        [&](int64_t, int64_t) {
          // The callback may run more than once while the charge waits; a second set_value would
          // throw std::future_error, so the flag lets only the first call through.
          if (!told) waiting->set_value();
          told = true;
        },
        stop);
  });
  // Blocks until the charge has reported waiting, so the caller's next GiveBack or SetTotal cannot
  // get there before the charge has queued.
  waiting_seen.wait();
  // A std::async future blocks in its destructor until the task ends, so each test has to let the
  // charge finish.
  return result;
}

// Each case expects the charge to be the smallest of the size, 16 MiB and the total. For example,
// 40 MiB on a 100 MiB total gives 16 MiB, which leaves 84 MiB.
TEST(FlowControlTest, ChargeIsCappedAtTransferSizeAndTotal) {
  struct Case {
    int64_t total;
    int64_t size;
    int64_t charged;
  };
  const Case cases[] = {
      {100 * kMiB, 5 * kMiB, 5 * kMiB},     // fits as it is
      {100 * kMiB, 40 * kMiB, 16 * kMiB},   // capped at BlockSize x MultiMaxConcurrency
      {10 * kMiB, 40 * kMiB, 10 * kMiB},    // capped at the total
      {100 * kMiB, 0, 0},                   // empty object
      {0, 40 * kMiB, 0},                    // a total of 0 admits everything at once
      {100 * kMiB, -1, 0},                  // missing size
      {100 * kMiB, -2, 0},                  // any negative size
  };
  for (const Case& c : cases) {
    // The same figure is used for both the bandwidth and the memory totals.
    TransferQuotas fc = MakeFlowControl(c.total, c.total);
    EXPECT_EQ(fc.Check(c.size), c.charged) << c.total << " " << c.size;
    // With a total of 0 both the charge and what is left are 0, so the expectation still holds.
    EXPECT_EQ(fc.bandwidth().available(), c.total - c.charged);
  }
}

// A negative amount asked for is charged as 0, and a negative amount handed back leaves both pools
// at 100 instead of lowering them.
TEST(FlowControlTest, NegativeAmountsNeverRaiseTheBudget) {
  TransferQuotas fc = MakeFlowControl(100, 100);
  EXPECT_EQ(fc.CheckMem(-2, 1), 0);
  fc.Reset(-2, -2);
  EXPECT_EQ(fc.bandwidth().available(), 100);
  EXPECT_EQ(fc.memory().available(), 100);
}

// The memory cap here is the planned part size times 2. At 100 GiB that is 11 MiB x 2 = 22 MiB.
TEST(FlowControlTest, MemoryCapFollowsThePlannedPartSize) {
  TransferQuotas fc = MakeFlowControl(kGiB, 1024 * kGiB);
  // 100 GiB in 8 MiB parts would be 12800 parts; the part size grows to 11 MiB.
  EXPECT_EQ(PlanParts(100 * kGiB, 8 * kMiB).PartSize, 11 * kMiB);
  EXPECT_EQ(fc.CheckMem(100 * kGiB, 7), 22 * kMiB);
  // 1024 GiB plans 105 MiB parts, so the cap is 210 MiB.
  EXPECT_EQ(fc.CheckMem(1024 * kGiB, 7), 2 * 105 * kMiB);
  // Up to 10000 parts the part size stays BlockSize.
  EXPECT_EQ(fc.CheckMem(10000 * 8 * kMiB, 7), 16 * kMiB);
  // An object smaller than the cap is charged at its own size.
  EXPECT_EQ(fc.CheckMem(3 * kMiB, 7), 3 * kMiB);
  // The byte quota keeps its fixed cap.
  EXPECT_EQ(fc.Check(100 * kGiB), 16 * kMiB);
}

// The count is the size divided by the part size, rounded up: one byte past 8 MiB needs a second
// part.
TEST(PartPlanTest, GrowsPastTenThousandParts) {
  EXPECT_EQ(PlanParts(8 * kMiB, 8 * kMiB).Count, 1);
  EXPECT_EQ(PlanParts(8 * kMiB + 1, 8 * kMiB).Count, 2);
  // 100 GiB is 102400 MiB. At 11 MiB that is 9309 full parts plus a last part of 1 MiB, so 9310.
  const PartPlan big = PlanParts(100 * kGiB, 8 * kMiB);
  EXPECT_EQ(big.PartSize, 11 * kMiB);
  EXPECT_EQ(big.Count, 9310);
}

// 70 of 100 is charged, so 30 is left and the charge of 50 waits.
TEST(ByteBudgetTest, WaitingChargeEndsWhenChargesComeBack) {
  ByteBudget budget(100);
  ASSERT_EQ(budget.Charge(70, 1000, nullptr), 70);
  auto waiting = ChargeThatWaits(budget, 50, 1000);
  budget.GiveBack(10);  // 40 left: still too little
  // A 20 ms timeout only shows that the charge has not finished yet; it does not prove the charge
  // will never finish early.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  budget.GiveBack(10);
  EXPECT_EQ(waiting.get(), 50);
  EXPECT_EQ(budget.available(), 0);
}

// A later, smaller charge that would fit must not go ahead of an earlier charge that is still
// waiting.
TEST(ByteBudgetTest, ChargesAreServedInTheOrderTheyArrive) {
  ByteBudget budget(100);
  ASSERT_EQ(budget.Charge(80, 1000, nullptr), 80);
  auto charge = [&](int64_t size) {
    return std::async(std::launch::async, [&, size] { return budget.Charge(size, 1000, nullptr); });
  };
  auto large = charge(50);  // 20 left: waits
  while (budget.waiting() < 1) std::this_thread::yield();
  // 20 is left, so the 10 would fit at once if the queue order were ignored.
  auto small = charge(10);  // would fit, but comes after the large one
  // The loop also stops if the small charge has finished, so a queue-order fault shows up in the
  // next check instead of hanging the test.
  while (budget.waiting() < 2 && small.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    std::this_thread::yield();
  }
  EXPECT_EQ(small.wait_for(std::chrono::seconds(0)), std::future_status::timeout);  // did not pass the large one
  // A charge of 0 returns at once even while others wait.
  EXPECT_EQ(budget.Charge(0, 1000, nullptr), 0);  // takes nothing, waits for nothing
  budget.GiveBack(30);  // 50 left: room for the large one, which is first; the small one waits on
  EXPECT_EQ(large.get(), 50);
  EXPECT_EQ(budget.waiting(), 1u);
  EXPECT_EQ(small.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  budget.GiveBack(10);
  EXPECT_EQ(small.get(), 10);
  EXPECT_EQ(budget.available(), 0);
  EXPECT_EQ(budget.waiting(), 0u);
}

// A charge withdrawn by its stop token returns nullopt and takes nothing, and the next charge in
// line is served.
TEST(ByteBudgetTest, AStoppedChargeTakesNothingAndTheChargesBehindItMoveUp) {
  ByteBudget budget(100);
  ASSERT_EQ(budget.Charge(80, 1000, nullptr), 80);
  std::stop_source first, middle;
  auto large = ChargeThatWaits(budget, 50, 1000, first.get_token());  // 20 left: waits
  // This charge fits in the 20 left, but it queues behind the large charge.
  auto small = std::async(std::launch::async, [&] { return budget.Charge(10, 1000, nullptr); });
  while (budget.waiting() < 2) std::this_thread::yield();
  // The first in line gives up: the small one fits behind it at once.
  first.request_stop();
  EXPECT_EQ(large.get(), std::nullopt);
  EXPECT_EQ(small.get(), 10);
  // 20 minus the small charge of 10 leaves 10.
  EXPECT_EQ(budget.available(), 10);

  // One given up between two that wait: the turn passes over it.
  auto head = ChargeThatWaits(budget, 40, 1000);
  auto gone = std::async(std::launch::async, [&] { return budget.Charge(5, 1000, nullptr, middle.get_token()); });
  auto tail = std::async(std::launch::async, [&] { return budget.Charge(10, 1000, nullptr); });
  while (budget.waiting() < 3) std::this_thread::yield();
  middle.request_stop();
  EXPECT_EQ(gone.get(), std::nullopt);
  // Only the head and the tail remain in the queue.
  EXPECT_EQ(budget.waiting(), 2u);
  budget.GiveBack(40);  // 50 left: the head takes 40, then the tail 10
  EXPECT_EQ(head.get(), 40);
  EXPECT_EQ(tail.get(), 10);
  EXPECT_EQ(budget.available(), 0);
  EXPECT_EQ(budget.waiting(), 0u);
}

// Raising the total serves a waiting charge right away. SetTotal returns a value when the total
// changes and nullopt when it is set to the total it already has.
TEST(ByteBudgetTest, RaisedTotalFreesRoomAtOnce) {
  ByteBudget budget(10 * kMiB);
  ASSERT_EQ(budget.Charge(10 * kMiB, kGiB, nullptr), 10 * kMiB);
  auto waiting = ChargeThatWaits(budget, 5 * kMiB, kGiB);
  EXPECT_EQ(budget.SetTotal(20 * kMiB), 10 * kMiB);
  EXPECT_EQ(waiting.get(), 5 * kMiB);
  // 20 MiB total minus 10 MiB minus 5 MiB leaves 5 MiB.
  EXPECT_EQ(budget.available(), 5 * kMiB);
  EXPECT_EQ(budget.SetTotal(20 * kMiB), std::nullopt);
}

// Lowering the total can push what is left below zero. A waiting charge is then held to the new
// total: the charge of 90 becomes 50.
TEST(ByteBudgetTest, LoweredTotalHoldsNewChargesUntilGivenBack) {
  ByteBudget budget(100);
  ASSERT_EQ(budget.Charge(80, 1000, nullptr), 80);
  auto waiting = ChargeThatWaits(budget, 90, 1000);  // waits for 90 of 100
  ASSERT_TRUE(budget.SetTotal(50).has_value());      // -30 left; the waiter now wants 50
  EXPECT_EQ(budget.available(), -30);
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  // -30 + 80 = 50, exactly the held charge, which leaves 0.
  budget.GiveBack(80);
  EXPECT_EQ(waiting.get(), 50);
  EXPECT_EQ(budget.available(), 0);
}

// Eight threads each charge 100 to 450 bytes 200 times against a total of 1000.
TEST(ByteBudgetTest, ConcurrentChargesNeverOverdrawAndAllReturn) {
  ByteBudget budget(1000);
  std::atomic<int64_t> held{0};
  std::atomic<bool> overdrawn{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const int64_t charge = budget.Charge(100 + 50 * t, 1000, nullptr).value();
        // held goes up after Charge returns and comes down before GiveBack, so it never counts
        // more than the budget has handed out; a sum above 1000 therefore means the budget was
        // overdrawn.
        if (held.fetch_add(charge) + charge > 1000) overdrawn = true;
        held.fetch_sub(charge);
        budget.GiveBack(charge);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(overdrawn);
  EXPECT_EQ(budget.available(), 1000);
}

// QuotaCharges takes each kind of charge at most once and gives back all it took when it is
// released or destroyed.
TEST(QuotaChargesTest, EveryWayOutGivesTheChargesBack) {
  TransferQuotas fc = MakeFlowControl(100 * kMiB, 100 * kMiB);
  {
    QuotaCharges charges(fc);
    EXPECT_TRUE(charges.TakeBytes(5 * kMiB));
    // Returns true but charges nothing more: 95 MiB is left, not 90 MiB.
    EXPECT_TRUE(charges.TakeBytes(5 * kMiB));  // taken once only
    EXPECT_TRUE(charges.TakeMemory(6 * kMiB, 1));
    EXPECT_EQ(fc.bandwidth().available(), 95 * kMiB);
    EXPECT_EQ(fc.memory().available(), 94 * kMiB);
  }
  // The scope has ended and the destructor has given back both charges.
  EXPECT_EQ(fc.bandwidth().available(), 100 * kMiB);
  EXPECT_EQ(fc.memory().available(), 100 * kMiB);

  // Taken on the fetch thread, moved into the transfer thread, released there early.
  QuotaCharges fetched(fc);
  EXPECT_TRUE(fetched.TakeBytes(7 * kMiB));
  // The charges move with the object into the transfer thread.
  std::thread transfer([moved = std::move(fetched)]() mutable {
    EXPECT_TRUE(moved.bytes_taken());
    moved.Release();
    // A second Release gives back nothing more; otherwise the total would end up above 100 MiB.
    moved.Release();
  });
  transfer.join();
  EXPECT_EQ(fc.bandwidth().available(), 100 * kMiB);

  QuotaCharges nothing(fc);
  // A negative size counts as taken at a charge of 0.
  EXPECT_TRUE(nothing.TakeBytes(-1));
  EXPECT_TRUE(nothing.bytes_taken());
  EXPECT_EQ(nothing.byte_charge(), 0);

  // A stop while a charge waits: nothing taken, nothing to give back.
  TransferQuotas full = MakeFlowControl(10, 10);
  // Empties the 10-byte pool, so any further charge would wait.
  ASSERT_EQ(full.Check(10), 10);
  std::stop_source stop;
  // The stop is requested before the charge, so TakeBytes gives up instead of waiting.
  stop.request_stop();
  QuotaCharges stopped(full);
  EXPECT_FALSE(stopped.TakeBytes(5, stop.get_token()));
  EXPECT_FALSE(stopped.bytes_taken());
  stopped.Release();
  // Release gives back nothing, because nothing was taken; the 10 charged by Check stays out.
  EXPECT_EQ(full.bandwidth().available(), 0);
}

// setTotalQuota moves the bandwidth total and keeps the 10 MiB already charged, so 110 MiB leaves
// 100 MiB.
TEST(FlowControlTest, ReloadSettersMoveTheTotals) {
  TransferQuotas fc = MakeFlowControl(100 * kMiB, 100 * kMiB);
  ASSERT_EQ(fc.Check(10 * kMiB), 10 * kMiB);
  fc.setTotalQuota(110 * kMiB);
  EXPECT_EQ(fc.bandwidth().available(), 100 * kMiB);
  fc.setTotalQuota(110 * kMiB);
  EXPECT_EQ(fc.bandwidth().total(), 110 * kMiB);
  // No memory is charged, so the new memory total is all available.
  fc.setMaxMemUsed(20 * kMiB);
  EXPECT_EQ(fc.memory().total(), 20 * kMiB);
  EXPECT_EQ(fc.memory().available(), 20 * kMiB);
}

// The gate opens only on a reading above 200; a failed probe counts as closed. In the first case
// it opens on the fourth reading, 201, after sleeps of 3 s, 2 s and 2 s, which is exactly the 7 s
// limit.
TEST(HostMemoryGateTest, WaitsUntilAvailableMemoryExceedsThresholdForAtMostItsLimit) {
  using std::chrono::seconds;
  struct Case {
    const char* name;
    std::chrono::milliseconds limit;
    bool opens;
    std::vector<std::chrono::milliseconds> sleeps;
  };
  const Case cases[] = {
      {"opens in time", seconds(7), true, {seconds(3), seconds(2), seconds(2)}},
      {"gives up at the limit", seconds(5), false, {seconds(3), seconds(2)}},
      {"gives up at once", seconds(0), false, {}},
  };
  for (const Case& c : cases) {
    // The reading of 200 equals the threshold and does not open the gate.
    std::vector<platform::Result<int64_t>> samples = {platform::Fail("probe failed"), 100, 200, 201};
    size_t next = 0;
    std::vector<std::chrono::milliseconds> sleeps;
    // The fake sleep only records each duration, so the test runs without real waiting.
    HostMemoryGate gate(
        200, c.limit, [&] { return samples[next++]; },
        [&](std::stop_token, std::chrono::milliseconds d) {
          sleeps.push_back(d);
          return true;
        });
    EXPECT_EQ(gate.Wait(42), c.opens) << c.name;
    EXPECT_EQ(sleeps, c.sleeps) << c.name;
  }
}

// The probe always reads below the threshold, so only the stop can end this wait, long before the
// one-hour limit.
TEST(HostMemoryGateTest, AStopEndsTheWait) {
  std::stop_source stop;
  HostMemoryGate gate(
      200, std::chrono::hours(1), [] { return platform::Result<int64_t>(100); },
      [](std::stop_token token, std::chrono::milliseconds d) { return SleepUnlessStopped(token, d); });
  auto waiting = std::async(std::launch::async, [&] { return gate.Wait(42, stop.get_token()); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  stop.request_stop();
  EXPECT_FALSE(waiting.get());
}

// A successful reading is reused for 100 ms. A failed reading is never reused, so the next call
// probes again.
TEST(HostMemoryGateTest, AReadingIsReusedWhileRecentAndAFailureNever) {
  using std::chrono::milliseconds;
  std::vector<platform::Result<int64_t>> samples = {100, platform::Fail("probe failed"), platform::Fail("probe failed"), 300};
  size_t probes = 0;
  fakes::ManualClock clock(1'700'000'000);
  auto probe = ReuseRecentReading([&] { return samples[probes++]; }, milliseconds(100), clock);

  EXPECT_EQ(probe().value(), 100);
  clock.Advance(milliseconds(99));
  // 99 ms is still inside the window, so the probe is not called again.
  EXPECT_EQ(probe().value(), 100);
  EXPECT_EQ(probes, 1u);
  // At exactly 100 ms the cached reading is stale.
  clock.Advance(milliseconds(1));
  EXPECT_FALSE(probe().has_value());
  EXPECT_FALSE(probe().has_value());
  EXPECT_EQ(probe().value(), 300);
  // The clock has not moved since 300 was read, so this call reuses it; four probe calls were made
  // in all.
  EXPECT_EQ(probe().value(), 300);
  EXPECT_EQ(probes, samples.size());
}

// Reads the real host, so this test only checks plausible relations between the two values.
TEST(HostMemoryGateTest, ReadsTheHostsAvailableMemory) {
  auto available = ReadAvailableMemory();
  ASSERT_TRUE(available.has_value()) << available.error().Message();
  EXPECT_GT(*available, 0);
  auto total = ReadTotalMemory();
  ASSERT_TRUE(total.has_value()) << total.error().Message();
  EXPECT_GE(*total, *available);
}

}  // namespace
}  // namespace worker
