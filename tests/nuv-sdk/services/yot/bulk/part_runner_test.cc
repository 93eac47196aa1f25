/*
 * Checks runParts in three ways: how many parts it runs at once, that it starts no part after one
 * fails or throws, and how it handles zero parts or zero parallelism.
 */
#include "nuv-sdk/services/yot/part_runner.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

namespace nuv::yot {
namespace {

TEST(PartRunner, RunsExactlyMaxParallelPartsAtOnce) {
  constexpr int kParallel = 3;
  std::mutex mu;
  std::condition_variable changed;
  // inside counts the parts running now and most records its peak; both change only while mu is
  // held.
  int inside = 0, most = 0;
  std::set<int64_t> ran;
  auto done = runParts(10, kParallel, [&](int64_t index) -> platform::Result<void> {
    std::unique_lock lock(mu);
    ran.insert(index);
    most = std::max(most, ++inside);
    changed.notify_all();
    // The first parts wait for each other: they can only all be inside at the same time.
    if (index < kParallel) changed.wait_for(lock, std::chrono::seconds(30), [&] { return most == kParallel; });
    --inside;
    return {};
  });
  ASSERT_TRUE(done);
  EXPECT_EQ(most, kParallel);
  EXPECT_EQ(ran.size(), 10u);
}

TEST(PartRunner, NoPartStartsAfterTheFirstFailure) {
  const struct {
    const char* name;
    std::function<platform::Result<void>()> failing;
    const char* message;
  } cases[] = {
      {"error", [] { return platform::Result<void>(platform::Fail("part 3 failed")); }, "part 3 failed"},
      {"fault", []() -> platform::Result<void> { throw std::runtime_error("boom"); }, "parallelPartUpload panic"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> calls{0};
    // With one thread the parts run in index order, so a failure at index 2 means exactly indexes
    // 0, 1 and 2 were called. A thrown exception turns into an error with its own fixed message.
    auto done = runParts(10, 1, [&](int64_t index) -> platform::Result<void> {
      ++calls;
      return index == 2 ? c.failing() : platform::Result<void>{};
    });
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().Message(), c.message);
    EXPECT_EQ(calls.load(), 3);
  }
  // Zero parts succeed without ever calling the part function.
  EXPECT_TRUE(runParts(0, 4, [](int64_t) -> platform::Result<void> { return platform::Fail("never"); }));
  EXPECT_TRUE(runParts(2, 0, [](int64_t) -> platform::Result<void> { return {}; }));  // at least one thread
}

}  // namespace
}  // namespace nuv::yot
