#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "tests/agent_dispatch/dispatch_fixture.h"
#include "tests/fakes/clock/manual_clock.h"
#include "tests/fakes/wait/eventually.h"

namespace agent {
namespace {

// The fixture's clock, counting how often the monotonic reading is looked at.
class CountingClock final : public platform::Clock {
 public:
  explicit CountingClock(const fakes::ManualClock& clock) : clock_(clock) {}
  std::chrono::system_clock::time_point Now() const override { return clock_.Now(); }
  int64_t MonotonicMillis() const override {
    ++reads_;
    return clock_.MonotonicMillis();
  }
  std::optional<std::chrono::steady_clock::time_point> SteadyTimeOf(int64_t millis) const override {
    return clock_.SteadyTimeOf(millis);
  }
  void Watch(std::weak_ptr<const std::function<void()>> moved) const override { clock_.Watch(std::move(moved)); }
  int reads() const { return reads_.load(); }

 private:
  const fakes::ManualClock& clock_;
  mutable std::atomic<int> reads_{0};
};

// Every pause of the loops is far longer than a test may take: whatever moves a migration on
// here is an event (the pool draining, a budget's next second, a slice's last task ending, an
// answer naming the next slice), never a timer running out.
class PacingFixture : public DispatchFixture {
 protected:
  static constexpr std::chrono::hours kForever{5};

  void SetUp() override {
    DispatchFixture::SetUp();
    timings_ = DispatchTimings{.after_pass = kForever,
                               .idle = kForever,
                               .paused = kForever,
                               .report_interval = kForever,
                               .report_retry = 5ms};
  }

  void TearDown() override {
    if (dispatcher_) {
      EXPECT_TRUE(dispatcher_->Stop().has_value());
    }
    loops_.clear();
    dispatcher_.reset();  // before the clocks of this fixture go
    DispatchFixture::TearDown();
  }

  void RunGeneration() { loops_.emplace_back([this] { dispatcher_->TaskGeneratorLoop(); }); }
  void RunReports() { loops_.emplace_back([this] { dispatcher_->TaskUpdateLoop(); }); }

  // A worker that finishes every task at once; the largest hand-out it saw tells whether the
  // pool ever queued more than its bound.
  void RunWorker() {
    loops_.emplace_back([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        const int got = RunTasks(1000, 0);
        handed_out_ += got;
        largest_ = std::max(largest_.load(), got);
        std::this_thread::sleep_for(1ms);
      }
    });
  }

  // Bounded, so that a migration waiting on a timer fails the test instead of hanging it.
  template <class Condition>
  static bool Eventually(Condition condition) {
    return fakes::Eventually(condition, 10s, 1ms);
  }

  static std::string Lines(const std::string& prefix, int count) {
    std::string lines;
    for (int i = 0; i < count; ++i) lines += prefix + std::to_string(i) + " S 1\n";
    return lines;
  }

  static int Refusals(const std::string& id) {
    int refusals = 0;
    for (const auto& line : agenttest::LoggedLines()) {
      refusals += line.message.starts_with("[task:" + id + "] add to task manger failed due to flow control");
    }
    return refusals;
  }

  std::atomic<int> handed_out_{0};
  std::atomic<int> largest_{0};
  std::vector<std::jthread> loops_;
};

// The pool bounds its queue at twice the online limit; as the worker drains it, the
// migration is fed again at once, a pool's worth at a time, while a migration outside its
// daily window is never touched.
TEST_F(PacingFixture, APoolThatDrainsIsFedAgainAtOnceWithinItsBounds) {
  Cfg.Agent.OnlineTaskMaxNum = 2;
  ServeSlice("s1", Lines("o", 40));
  ServeSlice("later", Lines("l", 5));
  auto later = Migration("later", "later", 5);
  later["dailyStartTime"] = 700;
  later["dailyEndTime"] = 800;
  master_.SetMigrations({Migration("m1", "s1", 40), later});
  Start(600);
  RunGeneration();
  RunWorker();
  ASSERT_TRUE(Eventually([&] { return handed_out_.load() == 40; })) << handed_out_.load();
  EXPECT_LE(largest_.load(), 5);
  EXPECT_EQ(SliceRequests("later"), 0);
  EXPECT_TRUE(Record("later").TaskBuffer.HasDoneTask->empty());
  EXPECT_EQ(master_.Requests(fakes::MasterAction::kListTask).size(), 1u) << "a pass woken by the pool refreshed";
}

// A refusal by the budget is tried again in the budget's next second, not at the next pass:
// with the clock standing still nothing is tried, however long the worker waits.
TEST_F(PacingFixture, ABudgetRefusalIsRetriedAtTheBudgetsNextSecond) {
  quota_ = {3, 1LL << 40, 60};
  ServeSlice("s1", Lines("o", 10));
  master_.SetMigrations({Migration("m1", "s1", 10)});
  Start();
  RunGeneration();
  RunWorker();
  ASSERT_TRUE(Eventually([&] { return Refusals("m1") == 1; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(handed_out_.load(), 3);
  EXPECT_EQ(Refusals("m1"), 1);

  clock_.Advance(1);  // the second second of the window: three more
  ASSERT_TRUE(Eventually([&] { return Refusals("m1") == 2; }));
  EXPECT_TRUE(Eventually([&] { return handed_out_.load() == 6; })) << handed_out_.load();
  clock_.Set(clock_.NowUnixSeconds() + 3600);  // a wall clock step opens no window
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Refusals("m1"), 2);

  clock_.Advance(59);  // a new window: three again, and then the last one
  ASSERT_TRUE(Eventually([&] { return Refusals("m1") == 3; }));
  EXPECT_TRUE(Eventually([&] { return handed_out_.load() == 9; })) << handed_out_.load();
  clock_.Advance(1);
  EXPECT_TRUE(Eventually([&] { return handed_out_.load() == 10; })) << handed_out_.load();
}

// The pause for a budget's next second ends when that second comes, once: the loop does not
// look at the clock while it waits.
TEST_F(PacingFixture, AWaitForTheBudgetsNextSecondWakesOnce) {
  CountingClock counting(clock_);
  dispatch_clock_ = &counting;
  quota_ = {3, 1LL << 40, 60};
  ServeSlice("s1", Lines("o", 10));
  master_.SetMigrations({Migration("m1", "s1", 10)});
  Start();
  RunGeneration();
  ASSERT_TRUE(Eventually([&] { return Refusals("m1") == 1; }));
  std::this_thread::sleep_for(20ms);  // into the pause
  const int before = counting.reads();
  std::this_thread::sleep_for(100ms);
  EXPECT_LE(counting.reads() - before, 1);
  clock_.Advance(1);
  EXPECT_TRUE(Eventually([&] { return Refusals("m1") == 2; }));
  EXPECT_TRUE(dispatcher_->Stop().has_value());
  loops_.clear();
  dispatcher_.reset();
}

// The last task of a slice ends -> the report goes at once and tells the slice dispatched ->
// the answer names the next slice -> it is downloaded and handed to the pool at once; with
// every timer at hours the migration still ends in moments. A next slice named by URL alone
// (or by a name that names no file) gets a name of its own, as a first slice does.
class NextSliceFixture : public PacingFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(NextSliceFixture, TheLastTaskOfASliceBringsTheNextWithNoTimerBetween) {
  ServeSlice("s1", Lines("a", 3));
  ServeSlice("s2", Lines("b", 2));
  master_.SetMigrations({Migration("m1", "s1", 5)});
  master_.QueueNextSlice("m1", GetParam(), SliceUrl("s2"));
  Start();
  RunGeneration();
  RunReports();
  RunWorker();
  nlohmann::ordered_json item;
  ASSERT_TRUE(Eventually([&] {
    item = LastUpdateItem("m1");
    return item != nullptr && item["dispatchDone"] == true;
  })) << handed_out_.load();
  EXPECT_EQ(item["finishedCount"], 5);
  EXPECT_EQ(item["offset"], 14);
  EXPECT_EQ(handed_out_.load(), 5);
  EXPECT_EQ(SliceRequests("s1"), 1);
  EXPECT_EQ(SliceRequests("s2"), 1);
  bool told_dispatched = false;
  for (const auto& update : master_.Requests(fakes::MasterAction::kUpdate)) {
    const nlohmann::ordered_json doc = update.Json();
    for (const auto& part : doc["taskUpdateInfo"]) told_dispatched |= part["sliceDispatchDone"] == true;
  }
  EXPECT_TRUE(told_dispatched);
}

INSTANTIATE_TEST_SUITE_P(NextSliceNames, NextSliceFixture, ::testing::Values("s2", "", "dir/"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param).empty() ? std::string("URLOnly")
                                  : std::string(info.param) == "s2" ? std::string("Named")
                                                                     : std::string("NamesNoFile");
                         });

}  // namespace
}  // namespace agent
