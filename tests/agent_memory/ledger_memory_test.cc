// What the agent holds for the objects of a slice while one early task is still running: a
// large object or an archived one sent back again and again keeps the walk from counting
// anything after it, for as long as it runs.
#include <gtest/gtest.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count of live heap bytes; its header does not come with the compiler.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "agent/config.h"
#include "agent/dispatcher.h"
#include "agent/generator.h"
#include "agent/migration_record.h"
#include "agent/slice_download.h"
#include "agent/slice_file.h"
#include "tests/fakes/clock/manual_clock.h"
#include "common/task_manager.h"
#include "tests/fakes/temp_dir/temp_dir.h"

namespace agent {
namespace {

using namespace std::chrono_literals;

// Bytes the program has allocated and not freed, as the allocator counts them.
size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

constexpr int kObjects = 100'000;
constexpr int kPoolLimit = 1000;

TEST(AgentMemory, ObjectsBehindOneUnfinishedTaskCostUnder64BytesEach) {
  fakes::TempDir dir;
  std::string slice;
  for (int i = 0; i <= kObjects; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "photos/2026/12/album%%20%d/IMG_%08d.jpg STANDARD %d\n", i / 1000, i, 4096);
    slice += line;
  }
  Cfg = Configure{};
  Cfg.Agent.DataPath = dir.path().string();
  Cfg.Agent.LocalBufferTaskSize = kPoolLimit;
  Cfg.Agent.TaskExpireTime = 600;
  Cfg.Agent.DispatchMaxRetryTimes = 3;

  auto record = std::make_shared<MigrationTaskInfo>();
  record->TaskID = "m1";
  record->SrcDataProvider = "S3";
  record->SrcBucket = "photo-archive-source";
  record->DstBucket = "photo-archive-copy";
  record->RunningStatus = 2;
  record->LocalTaskFileName = "slice";
  record->LocalTaskFileSize = static_cast<int64_t>(slice.size());
  record->IsListFileURLValid = true;
  record->TaskBuffer.LocalBufferTaskSize = kPoolLimit;
  const std::optional<std::string> path = SlicePath(*record, Cfg.Agent.DataPath);
  ASSERT_TRUE(path.has_value());
  std::filesystem::create_directories(std::filesystem::path(*path).parent_path());
  std::ofstream(*path, std::ios::binary) << slice;

  fakes::ManualClock clock{1'700'000'000};
  constexpr int64_t kUnlimited = std::numeric_limits<int64_t>::max();
  ::testing::internal::CaptureStdout();
  auto pool = common::TaskManager::NewTaskManager(kPoolLimit, {kUnlimited, kUnlimited, 1}, clock);
  ::testing::internal::GetCapturedStdout();
  pool->UpdateMigrationMap({"m1"});
  AgentGenerator generator(*pool, Cfg);
  platform::http::Transport downloads(SliceDownloadOptions(2s));
  Dispatcher dispatcher(generator, DispatchDeps{*pool, nullptr, downloads, clock, [] { return 600; },
                                                DispatchTimings{.after_pass = 0ms, .idle = 0ms, .paused = 0ms, .report_interval = 0ms, .report_retry = 0ms}});

  // The first task stays with its worker; every later one is done at once. The first round
  // sets up what every round reuses (the pool's map, the buffer, the reader).
  dispatcher.dispatchRecord(*record);
  const std::vector<common::TaskInfo> held = pool->GetTask(1);
  ASSERT_EQ(held.size(), 1u);
  size_t baseline = 0;
  int counted_at_baseline = 0;
  int done = 0;
  for (int round = 0; round < 10 * kObjects / kPoolLimit && done < kObjects; ++round) {
    for (const auto& task : pool->GetTask(2 * kPoolLimit)) {
      ASSERT_TRUE(pool->CompleteTask({0, task.TaskID, 0, "", "127.0.0.1", 0}).ok());
      ++done;
    }
    // The pool remembers each result it took for a lease, whatever runs: past it, only what
    // the running task holds back is left to measure.
    clock.Advance(Cfg.Agent.TaskExpireTime + 1);
    ASSERT_TRUE(pool->RenewTask(0, held[0].TaskID).ok());
    pool->DoCheck();
    if (round == 0) {
      baseline = HeapInUse();
      counted_at_baseline = done;
    }
    dispatcher.dispatchRecord(*record);
  }
  ASSERT_EQ(done, kObjects);
  ASSERT_TRUE(record->DispcheckPoint.CurrentSliceReadDone);
  const double per_object =
      static_cast<double>(HeapInUse() - baseline) / static_cast<double>(done - counted_at_baseline);
  std::printf("heap held per object behind the running task: %.1f bytes\n", per_object);
  EXPECT_LT(per_object, 64.0);
  ASSERT_EQ(record->TaskBuffer.HasDoneTask->size(), static_cast<size_t>(kObjects + 1));

  // The walk still finds what it needs, in order, once the first task is done.
  ASSERT_TRUE(pool->CompleteTask({0, held[0].TaskID, 0, "", "127.0.0.1", 0}).ok());
  int counted = 0;
  int64_t offset = 0;
  while (auto outcome = record->TaskBuffer.HasDoneTask->PopEnded()) {
    EXPECT_TRUE(outcome->Succeeded);
    EXPECT_EQ(outcome->ObjectSize, 4096);
    EXPECT_GT(outcome->Offset, offset);
    offset = outcome->Offset;
    ++counted;
  }
  EXPECT_EQ(counted, kObjects + 1);
  EXPECT_EQ(offset, static_cast<int64_t>(slice.size()));
}

}  // namespace
}  // namespace agent
