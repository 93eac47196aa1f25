// The thread cap on its own, on any host with two CPUs or more: the end-to-end test of the
// running agent can only show it where the host has more CPUs than the smallest "MaxCpus".
#include "agent_main/cpu_cap.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace agent_main {
namespace {

int CpusOf(pid_t tid) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(tid, sizeof set, &set) != 0) return -1;
  return CPU_COUNT(&set);
}

// Run in a child of its own (a death test), since the cap narrows every thread of the process.
// A thread started before the cap and one started after it both keep to the capped CPUs.
[[noreturn]] void CapOneBelowTheCpusAndCheckEveryThread(int cpus) {
  std::atomic<bool> done{false};
  std::thread before([&] {
    while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  if (!CapRunningThreads(cpus - 1)) std::_Exit(2);
  std::atomic<int> after_cpus{0};
  std::thread after([&] { after_cpus.store(CpusOf(0)); });
  after.join();

  int threads = 0;
  bool all_capped = after_cpus.load() == cpus - 1;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    all_capped = all_capped && CpusOf(std::stoi(task.path().filename().string())) == cpus - 1;
    ++threads;
  }
  done.store(true);
  before.join();
  std::_Exit(all_capped && threads >= 2 ? 0 : 1);
}

TEST(CpuCapDeathTest, NarrowsEveryThreadToTheCappedCpus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int cpus = CpusOf(0);
  ASSERT_GE(cpus, 2) << "the cap needs a CPU to leave out";
  EXPECT_EXIT(CapOneBelowTheCpusAndCheckEveryThread(cpus), ::testing::ExitedWithCode(0), "");
}

TEST(CpuCap, LeavesTheAffinityAloneAtOrAboveTheCpusAvailable) {
  const int cpus = CpusOf(0);
  EXPECT_TRUE(CapRunningThreads(cpus));
  EXPECT_TRUE(CapRunningThreads(cpus + 8));
  EXPECT_EQ(CpusOf(0), cpus);
}

}  // namespace
}  // namespace agent_main
