// What a running process sets up besides the migration: the thread cap and the memory watcher.
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <thread>

#include "mig_worker/budget/host_memory.h"
#include "tests/agent_main/deployment.h"
#include "tests/fakes/ports/ports.h"

namespace fakes {
namespace {

using RunningProcess = Deployment;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(RunningProcess, CapsRunningThreadsAndCollectsWhileMemoryIsShort) {
  cpu_set_t mine;
  ASSERT_EQ(::sched_getaffinity(0, sizeof mine, &mine), 0);
  // With two CPUs the cap at 2 leaves the affinity as it is (cpu_cap_test shows the narrowing on
  // such a host); the memory watcher is checked on any host.
  const int capped = std::min(CPU_COUNT(&mine), 2);
  // No migrations; a threshold above what the host has available, yet below its memory (the
  // start-up refuses one at or above that), keeps the watcher collecting every second.
  constexpr int64_t kGiB = int64_t{1} << 30;
  const auto total = worker::ReadTotalMemory();
  const auto available = worker::ReadAvailableMemory();
  ASSERT_TRUE(total && available);
  const int64_t threshold = (*total - 1) / kGiB;
  if (threshold * kGiB <= *available) GTEST_SKIP() << "the host has nearly all its memory available";
  auto agent = StartAgent(
      conf.Set("Agent", "MaxCpus", "2").Set("Worker", "MemUsedThreshHold", std::to_string(threshold)));
  ASSERT_TRUE(Eventually([&] { return PortOpen(rpcPort); })) << agent->Out();
  std::this_thread::sleep_for(3500ms);

  int threads = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(agent->pid()) + "/task")) {
    cpu_set_t set;
    ASSERT_EQ(::sched_getaffinity(std::stoi(task.path().filename().string()), sizeof set, &set), 0);
    EXPECT_EQ(CPU_COUNT(&set), capped) << task.path();
    ++threads;
  }
  EXPECT_GT(threads, 5);

  const std::string log = Log("worker.log.wf");
  EXPECT_GE(Count(log, "start gc when mem full"), 2u) << log;
  EXPECT_NE(log.find("obtain ststem mem info, current free mem: "), std::string::npos);
  agent->Signal(SIGTERM);
  EXPECT_EQ(agent->Wait().exitStatus, 1);
}

}  // namespace
}  // namespace fakes
