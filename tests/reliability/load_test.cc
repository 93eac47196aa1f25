// 10,000 objects (2,000 in the sanitizer build) through one mixed-role agent with 8 transfer
// slots and small budgets on both sides: nothing deadlocks, the process's memory stays bounded, every object is stored with
// its source's bytes and the final report counts each exactly once.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "tests/reliability/reliability_fixture.h"

namespace reliability {
namespace {

using Load = FaultDeployment;

// Peak (the kernel's high-water mark) and current resident memory of a process, in KiB.
struct Memory {
  int64_t hwmKiB = 0;
  int64_t rssKiB = 0;
};

Memory ReadMemory(pid_t pid) {
  Memory m;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmHWM:")) m.hwmKiB = std::atoll(line.c_str() + 6);
    if (line.starts_with("VmRSS:")) m.rssKiB = std::atoll(line.c_str() + 6);
  }
  return m;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// Each object costs the agent about four thread starts and exits (its transfer thread, its
// lease-renewal thread, one task-service call thread per report and a share of the fetches).
// Under AddressSanitizer each exit unmaps and clears memory with a flush on every core, about
// a third of the agent's time: a loaded machine then moves some 30 objects a second, so the
// sanitizer build runs a fifth of the load to stay around a minute.
constexpr int kSmallObjects = kAddressSanitizer ? 2000 : 10000;
constexpr int kPartObjects = 3;
constexpr size_t kBlockSize = 1048576;

// What the process may hold at its peak. Its own data is small: at most LocalBufferTaskSize + 1
// buffered, 2 x OnlineTaskMaxNum + 1 queued and OnlineTaskMaxNum online task records of about
// 2 KiB each (under 15 MiB), 8 transfers of at most BlockSize x MultiMaxConcurrency (2 MiB)
// each, the log queues and the program itself; 256 MiB leaves room for the allocator and
// thread stacks. AddressSanitizer adds its quarantine of freed memory (256 MiB by default),
// red zones and shadow; measured peaks there are about 510 MiB.
constexpr int64_t kPeakBoundMiB = kAddressSanitizer ? 768 : 256;

TEST_F(Load, ManySmallObjectsThroughEightSlotsWithSmallBudgets) {
  // Sizes 0 to 6 KiB in an irregular spread, and a few objects of three parts each.
  for (int i = 0; i < kSmallObjects; ++i) {
    AddObject("obj-" + std::to_string(i) + ".bin", static_cast<size_t>((i * 7919) % 6151));
  }
  for (int i = 0; i < kPartObjects; ++i) {
    AddObject("parts-" + std::to_string(i) + ".bin", 2 * kBlockSize + 1000 * static_cast<size_t>(i) + 1);
  }
  ScriptMigration();

  conf.Set("Log", "LogLevel", "INFO")
      .Set("Agent", "LocalBufferTaskSize", "2000")
      .Set("Agent", "OnlineTaskMaxNum", "1000")
      .Set("Worker", "MaxConcurrency", "8")
      .Set("Worker", "MultiMaxConcurrency", "2")
      .Set("Worker", "BlockSize", std::to_string(kBlockSize))
      .Set("Worker", "RPCRequestMaxTasks", "16")
      .Set("Worker", "RPCRequestInterval", "10")
      .Set("Worker", "RPCFreeRequestInterval", "50")
      // 1 MiB in flight: a part object takes the whole byte budget and waits until the small
      // ones have given theirs back.
      .Set("Worker", "MaxBandWidth", "8")
      .Set("Worker", "MaxMemUsed", "1")
      // 400 tasks and 2 MiB a second, counted over a minute: the first pass is refused
      // after 400 tasks, the later ones as the allowance grows.
      .Set("FlowControl", "QPS", "400")
      .Set("FlowControl", "BandWidth", "16")
      .Set("FlowControl", "FlowControlInterval", "60");

  const auto started = std::chrono::steady_clock::now();
  auto agent = StartAgent(conf);
  const auto last = WaitForFinalReport(static_cast<int64_t>(objects.size()), 150s);
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  const Memory memory = ReadMemory(agent->pid());
  KeepOutput("agent", *agent);
  ASSERT_FALSE(last.is_null()) << "after " << elapsed.count() << " s: " << LastReport(kTaskId).dump() << "\n"
                               << agent->Out() << Log("agent.wf.log");
  std::cout << "load: " << objects.size() << " objects in " << elapsed.count() << " s; agent peak RSS "
            << memory.hwmKiB / 1024 << " MiB, now " << memory.rssKiB / 1024 << " MiB\n";
  EXPECT_GT(memory.hwmKiB, 0);
  EXPECT_LT(memory.hwmKiB / 1024, kPeakBoundMiB);
  ExpectEveryObjectDone(last);

  agent->Signal(SIGTERM);
  agent->Wait();
  KeepOutput("agent", *agent);
}

}  // namespace
}  // namespace reliability
