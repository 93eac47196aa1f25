// A local listing that fails is tried again after a pause that doubles up to the generation
// loop's pause; the master hears nothing of the agent meanwhile.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "agent/background_listings.h"
#include "tests/agent_dispatch/dispatch_fixture.h"
#include "tests/fakes/clock/manual_clock.h"
#include "tests/fakes/wait/eventually.h"

namespace agent {
namespace {

// Runs one listing of "fs" with the given outcome and waits until it has ended.
void ListOnce(BackgroundListings& listings, std::mutex& mu, std::condition_variable& ended, int& ends, bool outcome) {
  std::unique_lock lock(mu);
  const int before = ends;
  ASSERT_TRUE(listings.Start("fs", [outcome] { return outcome; }));
  ASSERT_TRUE(ended.wait_for(lock, 10s, [&] { return ends > before; }));
}

TEST(BackgroundListings, AFailedListingWaitsLongerAfterEachFailureInARow) {
  fakes::ManualClock clock(0);
  std::mutex mu;
  std::condition_variable ended;
  int ends = 0;
  BackgroundListings listings(clock, {1000ms, 4000ms}, [&](bool) {
    std::lock_guard lock(mu);
    ++ends;
    ended.notify_all();
  });
  for (const int64_t pause : {1000, 2000, 4000, 4000}) {
    ListOnce(listings, mu, ended, ends, false);
    const int64_t failedAt = clock.MonotonicMillis();
    EXPECT_EQ(listings.RetryAt("fs"), failedAt + pause);
    EXPECT_EQ(listings.RetryAt("other"), std::nullopt);
    clock.AdvanceMillis(pause - 1);
    EXPECT_EQ(listings.RetryAt("fs"), failedAt + pause);
    clock.AdvanceMillis(1);
    EXPECT_EQ(listings.RetryAt("fs"), std::nullopt);
  }
  // A listing that succeeds starts the count again.
  ListOnce(listings, mu, ended, ends, true);
  EXPECT_EQ(listings.RetryAt("fs"), std::nullopt);
  ListOnce(listings, mu, ended, ends, false);
  EXPECT_EQ(listings.RetryAt("fs"), clock.MonotonicMillis() + 1000);
}

// The loop itself: each try waits its pause on the dispatcher's clock, no refresh follows a
// failed try, and a stop ends the wait.
TEST_F(DispatchFixture, AFailedListingWaitsOutItsPauseAndAStopEndsTheWait) {
  std::mutex mu;
  std::condition_variable changed;
  int tries = 0;
  listing_ = [&](MigrationTaskInfo&) {
    std::lock_guard lock(mu);
    ++tries;
    changed.notify_all();
    return false;
  };
  // Only the clock, a listing's end and the stop end a pause here.
  timings_.after_pass = 30s;
  timings_.idle = 30s;
  timings_.listing_retry = 1s;
  auto local = Migration("fs", "", 0);
  local["srcProvider"] = "FILESYSTEM";
  local["listFileSliceUrl"] = "";
  master_.SetMigrations({local});
  Start();
  std::thread loop([this] { dispatcher_->TaskGeneratorLoop(); });

  for (const int64_t pause : {1000, 2000, 4000, 8000, 16000, 30000, 30000}) {
    SCOPED_TRACE(pause);
    const std::string waiting = "[task:fs] file system list failed, tried again in " + std::to_string(pause) + " ms";
    ASSERT_TRUE(fakes::Eventually([&] { return agenttest::Logged(logengine::TRACE, waiting); }, 10s, 1ms));
    const int triesBefore = [&] {
      std::lock_guard lock(mu);
      return tries;
    }();
    agenttest::ClearLoggedLines();
    clock_.AdvanceMillis(pause);
    std::unique_lock lock(mu);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return tries > triesBefore; }));
    EXPECT_EQ(tries, triesBefore + 1);
  }
  EXPECT_EQ(master_.Requests(fakes::MasterAction::kListTask).size(), 1u);

  const auto stopping = std::chrono::steady_clock::now();
  ASSERT_TRUE(dispatcher_->Stop().has_value());
  loop.join();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 10s);
}

}  // namespace
}  // namespace agent
