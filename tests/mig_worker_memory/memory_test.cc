/*
 * Runs one worker end to end and measures how much heap a 64 MiB multipart copy from a local file
 * to a fake object store needs. The store runs as a child process that prints its listening
 * address on a pipe. The test sets the global Cfg, writes the source file, and puts one task into
 * a task manager served over RPC. It then runs the worker's fetch and renew loops on two threads
 * until the task finishes or two minutes pass. The peak from the heap meter's replacement operator
 * new, taken above a baseline read just before the loops start, must lie between one and about two
 * part sizes.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/task_manager.h"
#include "common/task_rpc.h"
#include "common/task_server.h"
#include "mig_worker/codes/tables.h"
#include "mig_worker/config/config.h"
#include "mig_worker/loop/worker_loop.h"
#include "mig_worker/setup/static_init.h"
#include "platform/rpc/server.h"
#include "tests/fakes/clock/manual_clock.h"
#include "tests/mig_worker_memory/heap_meter.h"

namespace worker::testing {
namespace {

constexpr char kAk[] = "AK-memory";
constexpr char kSk[] = "SK-memory";
constexpr int64_t kMiB = 1 << 20;
// A part of 8 MiB splits the 64 MiB object into 8 parts.
constexpr int64_t kPart = 8 * kMiB;
constexpr int64_t kObject = 64 * kMiB;

// The fake store as a child process, so that its copies of the bytes are not counted here.
class FakeYotProcess {
 public:
  FakeYotProcess() {
    int out[2];
    // The pipe carries the child's stdout, where the store prints the address it listens on.
    EXPECT_EQ(::pipe(out), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      // The store must not outlive a test that dies.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::execl(FAKE_YOT_BINARY, FAKE_YOT_BINARY, "--port", "0", "--ak", kAk, "--sk", kSk, "--bucket", "dst",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    // Only the first line is read; fclose also closes the pipe's read end.
    FILE* lines = ::fdopen(out[0], "r");
    char line[256] = {};
    EXPECT_NE(std::fgets(line, sizeof line, lines), nullptr);
    std::fclose(lines);
    // "listening 127.0.0.1:<port>"
    const std::string text(line);
    const size_t at = text.find("127.0.0.1:");
    EXPECT_NE(at, std::string::npos) << text;
    if (at != std::string::npos) endpoint_ = text.substr(at, text.find_first_of("\r\n", at) - at);
  }
  ~FakeYotProcess() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  const std::string& endpoint() const { return endpoint_; }

 private:
  pid_t pid_ = -1;
  std::string endpoint_;
};

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

void WriteObjectFile(const std::string& path) {
  std::ofstream file(path, std::ios::binary);
  std::string block(kMiB, '\0');
  for (int64_t i = 0; i < kObject / kMiB; ++i) {
    // Every 4 KiB one byte is set from the block number and page index, e.g. block 2 at offset
    // 8192 gets 2 + 2 = 4, so the blocks are not all alike.
    for (size_t j = 0; j < block.size(); j += 4096) block[j] = static_cast<char>(i + j / 4096);
    file.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

TEST(WorkerMemoryTest, AMultipartCopyHoldsAboutTwoPartsAtOnce) {
  FakeYotProcess store;
  ASSERT_FALSE(store.endpoint().empty());

  // Two concurrent tasks and two concurrent parts per multipart copy. The bandwidth and memory
  // limits of 2^40 are far above anything this run needs.
  Cfg.Worker.MaxConcurrency = 2;
  Cfg.Worker.MaxBandWidth = int64_t{1} << 40;
  Cfg.Worker.MaxMemUsed = int64_t{1} << 40;
  Cfg.Worker.MemUsedThreshHold = 1;
  Cfg.Worker.MaxRetry = 1;
  Cfg.Migration.BlockSize = kPart;
  Cfg.Migration.MultiMaxConcurrency = 2;
  StaticVarInit();

  // The process id in the directory name keeps parallel runs from sharing files.
  const std::string dir = (std::filesystem::temp_directory_path() / ("worker-memory-" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(dir);
  WriteObjectFile(dir + "/big.bin");

  fakes::ManualClock clock(1'700'000'000);
  // The quota limits are again 2^40, so the manager's quota does not hold the task back.
  auto pool = common::TaskManager::NewTaskManager(10, common::QuotaCfg{int64_t{1} << 40, int64_t{1} << 40, 60}, clock);
  pool->UpdateMigrationMap({"mig-1"});
  common::TaskServer service("token", *pool);
  platform::rpc::Server server{std::string(common::TaskRPCPath)};
  common::RegisterTaskServer(server, service);
  auto port = server.Listen("127.0.0.1", 0);
  ASSERT_TRUE(port);

  auto task = std::make_shared<common::TransferTask>();
  task->MutablePrototype().SrcType = MigrateFromFSToYOT;
  task->MutablePrototype().MigTaskInfoID = "mig-1";
  task->ObjectSize = kObject;
  task->MutablePrototype().MaxRetryTime = 1;
  task->MutablePrototype().TaskExpiretime = 60;
  task->SrcObjectName = dir + "/big.bin";
  task->MutablePrototype().SrcPrefix = dir + "/";
  task->MutablePrototype().DstPrefix = "copies";
  task->MutablePrototype().DstAkEncrypt = Bytes(kAk);
  task->MutablePrototype().DstSkEncrypt = Bytes(kSk);
  task->MutablePrototype().DstEndpoint = store.endpoint();
  task->MutablePrototype().DstBucketName = "dst";
  task->MutablePrototype().DstStorageClass = "STANDARD";
  ASSERT_TRUE(pool->AddTask(task).ok());

  // The client reaches the task manager through the RPC server just started, on the port Listen
  // chose.
  auto client = NewMigrationClient("127.0.0.1:" + std::to_string(*port), WorkerIdentity{"token", "127.0.0.9"});
  ASSERT_TRUE(client);
  MigrationWorker migrationWorker(WorkerSettings{.renewTaskInterval = std::chrono::seconds(1),
                                                 .rpcRequestInterval = std::chrono::milliseconds(5),
                                                 .rpcFreeRequestInterval = std::chrono::milliseconds(20),
                                                 .maxTasks = 1,
                                                 .clientIP = "127.0.0.9"},
                                  std::move(*client));
  // The baseline is read and the peak reset after all setup, so only allocations made while the
  // worker runs count toward held.
  const int64_t baseline = HeapInUse();
  ResetHeapPeak();
  std::jthread fetch([&] { migrationWorker.Run(); });
  std::jthread renew([&] { migrationWorker.PreRenewTask(); });

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // Polls every 20 ms and gives up after 120 s; a timeout then shows as a failed result below.
  while (!pool->TaskResult(*task).Finished() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The fetch loop is stopped and joined before Shutdown, and only then is the renew thread
  // joined.
  migrationWorker.Stop();
  fetch.join();
  migrationWorker.Shutdown();
  renew.join();
  server.Stop();
  std::filesystem::remove_all(dir);

  const auto result = pool->TaskResult(*task);
  EXPECT_TRUE(result.Success()) << result.ErrorInfo;
  // held is the highest heap use during the run above the baseline.
  const int64_t held = HeapPeak() - baseline;
  // Two part buffers of 8 MiB and what the requests around them need; reading or
  // copying the object, or a part twice, would show as far more.
  EXPECT_GT(held, kPart) << "the meter saw no part buffer";
  // The limit is 2 × 8 + 4 = 20 MiB, against the 64 MiB a whole-object read would need.
  EXPECT_LT(held, 2 * kPart + 4 * kMiB) << "peak heap " << held / kMiB << " MiB";
  ::testing::Test::RecordProperty("peak_heap_bytes", std::to_string(held));
}

}  // namespace
}  // namespace worker::testing
