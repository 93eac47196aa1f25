#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "mig_worker/loop/task_client.h"
#include "mig_worker/setup/static_init.h"
#include "tests/mig_worker_e2e/worker_fixture.h"

namespace worker::testing {
namespace {

class WorkerLoopTest : public WorkerE2ETest {
 protected:
  // A URL object whose put the store answers only after `delay`.
  std::shared_ptr<common::TransferTask> SlowHttpTask(const std::string& name, std::chrono::milliseconds delay) {
    source_.Put("/slow/" + name, {.data = std::string(1000, 'q')});
    store_.AddFault(fakes::Fault::Delay(delay).OnMethod("PUT").OnKey(name));
    return HttpTask("/slow/" + name, name, 1000);
  }

  // The most puts the store was serving at once.
  int MaxPutsAtOnce() const {
    std::vector<std::pair<std::chrono::steady_clock::time_point, int>> edges;
    for (const auto& r : store_.Requests()) {
      if (r.method != "PUT") continue;
      edges.emplace_back(r.arrived, 1);
      edges.emplace_back(r.answered, -1);
    }
    std::sort(edges.begin(), edges.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first < b.first : a.second < b.second;  // an end before a start
    });
    int now = 0, most = 0;
    for (const auto& [_, step] : edges) most = std::max(most, now += step);
    return most;
  }

  size_t CountLines(const std::string& needle) const {
    size_t n = 0;
    for (const std::string& line : WorkerLines().Lines()) n += line.find(needle) != std::string::npos;
    return n;
  }
};

TEST_F(WorkerLoopTest, AFetchOnAShutDownConnectionReconnectsAndFetchesAtOnceOnTheNewOne) {
  auto client = NewMigrationClient(TaskServiceAddress(), WorkerIdentity{kToken, "127.0.0.9"});
  ASSERT_TRUE(client);
  auto first = MakeTask(MigrateFromHTTPToYOT, "first", 1);
  ASSERT_TRUE(pool().AddTask(first).ok());
  ASSERT_EQ((*client)->getTask(4).size(), 1u);

  RestartTaskService();
  auto second = MakeTask(MigrateFromHTTPToYOT, "second", 1);
  ASSERT_TRUE(pool().AddTask(second).ok());
  const auto fetched = (*client)->getTask(4);
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(fetched[0].TaskID, second->TaskID());
  EXPECT_EQ(CountLines("RPC client reconnect"), 1u);
  EXPECT_TRUE((*client)->renewTask(common::MigrationTaskType, second->TaskID()));
}

// The timer field of the kernel's record of the worker's end of the connection: 2 is the
// keep-alive timer, which only a socket with keep-alive on has while it is idle.
std::vector<std::string> TimersOfConnectionsTo(int port) {
  std::vector<std::string> timers;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  char portHex[8];
  std::snprintf(portHex, sizeof portHex, "%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer;
    fields >> slot >> local >> remote >> state >> queues >> timer;
    if (remote.ends_with(std::string(":") + portHex) && state == "01") timers.push_back(timer.substr(0, 2));
  }
  return timers;
}

TEST_F(WorkerLoopTest, TheTaskServiceConnectionKeepsAlive) {
  auto client = NewMigrationClient(TaskServiceAddress(), WorkerIdentity{kToken, "127.0.0.9"});
  ASSERT_TRUE(client);
  (*client)->getTask(1);
  const auto port = std::stoi(TaskServiceAddress().substr(TaskServiceAddress().rfind(':') + 1));
  EXPECT_EQ(TimersOfConnectionsTo(port), std::vector<std::string>{"02"});
}

TEST_F(WorkerLoopTest, ARefusedTokenBringsNoTasksAndNoReconnect) {
  auto client = NewMigrationClient(TaskServiceAddress(), WorkerIdentity{"wrong-token", "127.0.0.9"});
  ASSERT_TRUE(client);
  ASSERT_TRUE(pool().AddTask(MakeTask(MigrateFromHTTPToYOT, "kept", 1)).ok());
  EXPECT_TRUE((*client)->getTask(4).empty());
  EXPECT_EQ(CountLines("getTask error: "), 1u);
  EXPECT_EQ(CountLines("RPC client reconnect"), 0u);
  EXPECT_EQ(CountLines("wrong-token"), 0u);
}

TEST_F(WorkerLoopTest, APoolRefusalOfARenewalOrResultIsAnError) {
  auto client = NewMigrationClient(TaskServiceAddress(), WorkerIdentity{kToken, "127.0.0.9"});
  ASSERT_TRUE(client);
  auto renewed = (*client)->renewTask(common::MigrationTaskType, "no-such-task");
  ASSERT_FALSE(renewed);
  EXPECT_EQ(renewed.error().Message(), "tranfer_id no-such-task not found in online task");
  common::CompleteTaskRequest result;
  result.TaskID = "no-such-task";
  common::CompleteTaskResponse reply;
  auto notified = (*client)->notifyTask(result, reply);
  ASSERT_FALSE(notified);
  EXPECT_EQ(notified.error().Message(), "tranfer_id: no-such-task not found in online task from client: ");
}

TEST_F(WorkerLoopTest, AResultWithAnErrorTextPastTheRequestLimitArrivesWithItsStart) {
  auto client = NewMigrationClient(TaskServiceAddress(), WorkerIdentity{kToken, "127.0.0.9"});
  ASSERT_TRUE(client);
  auto task = MakeTask(common::MigrateFromHTTPToYOT, "long-error", 1);
  ASSERT_TRUE(pool().AddTask(task).ok());
  ASSERT_EQ((*client)->getTask(1).size(), 1u);
  common::CompleteTaskRequest result;
  result.TaskID = task->TaskID();
  result.RetCode = -1;
  result.ErrInfo = std::string(100000, 'e');
  common::CompleteTaskResponse reply;
  ASSERT_TRUE((*client)->notifyTask(result, reply));
  pool().DoCheck();
  EXPECT_EQ(ResultOf(*task).ErrorInfo, std::string(16384, 'e') + "...");
}

TEST_F(WorkerLoopTest, RunningTasksHaveTheirLeasesRenewed) {
  // Four slots: the fifth task stays with the agent until one frees, the others read slowly.
  std::vector<std::shared_ptr<common::TransferTask>> tasks;
  for (int i = 0; i < 5; ++i) tasks.push_back(SlowHttpTask("slow-" + std::to_string(i), std::chrono::milliseconds(300)));
  const auto lines = RunTasks(tasks);

  for (size_t i = 0; i < tasks.size(); ++i) {
    EXPECT_EQ(AccessField(lines[i], "status"), "YOT_OK");
    EXPECT_TRUE(ResultOf(*tasks[i]).Success());
  }
  EXPECT_GT(CountLines("] renew task success"), 0u);
  EXPECT_EQ(CountLines("renew task error"), 0u);
  StopWorker();
  EXPECT_EQ(MaxConcurrencyCh().Held(), 0);
}

TEST_F(WorkerLoopTest, AnIdleFetchLoopPausesForTheFreeInterval) {
  RunTasks({SlowHttpTask("one", std::chrono::milliseconds(0))});
  WorkerLines().WaitFor("get 0 tasks actually");
  EXPECT_EQ(worker()->rpcRequestInterval(), std::chrono::milliseconds(10));
}

// Tests that lower the worker's quotas; both are unbounded again afterwards.
class LimitedQuotaTest : public WorkerLoopTest {
 protected:
  static constexpr int64_t kUnbounded = int64_t{1} << 40;

  void TearDown() override {
    LoadFlowControl(kUnbounded);
    LoadMaxMemUsed(kUnbounded);
    WorkerLoopTest::TearDown();
  }

  // Raises the byte quota out of the way when the tasks have not all ended after `after`,
  // so that a worker stuck on its quota makes the test fail instead of hang.
  class StuckWorkerRelease {
   public:
    explicit StuckWorkerRelease(std::chrono::seconds after)
        : thread_([this, after](std::stop_token stop) {
            std::mutex mu;
            std::condition_variable_any cv;
            std::unique_lock lock(mu);
            cv.wait_for(lock, stop, after, [] { return false; });
            if (stop.stop_requested()) return;
            fired_ = true;
            LoadFlowControl(kUnbounded);
            LoadMaxMemUsed(kUnbounded);
          }) {}
    // Whether the worker had to be released.
    bool fired() {
      thread_.request_stop();
      thread_.join();
      return fired_;
    }

   private:
    std::atomic<bool> fired_{false};
    std::jthread thread_;
  };
};

TEST_F(LimitedQuotaTest, UrlAndSizedTasksTogetherNeverWaitForEachOther) {
  // Room for one object's bytes at a time. The four URL tasks fill the four slots and are
  // still looking at their sources when the fetch loop comes to the local file.
  LoadFlowControl(1000);
  std::vector<std::shared_ptr<common::TransferTask>> tasks;
  std::map<std::string, std::string> expected;
  for (int i = 0; i < 4; ++i) {
    const std::string name = "url-" + std::to_string(i);
    expected[name] = std::string(1000, static_cast<char>('a' + i));
    source_.Put("/look/" + name, {.data = expected[name], .lookDelay = std::chrono::milliseconds(500)});
    tasks.push_back(HttpTask("/look/" + name, name, 1000));
  }
  expected["fs/local.bin"] = std::string(1000, 'z');
  std::ofstream(dir_ + "/local.bin", std::ios::binary) << expected["fs/local.bin"];
  auto local = MakeTask(MigrateFromFSToYOT, "local.bin", 1000);
  local->MutablePrototype().SrcPrefix = dir_ + "/";
  local->SrcObjectName = dir_ + "/local.bin";
  local->MutablePrototype().DstPrefix = "fs";
  tasks.push_back(local);

  StuckWorkerRelease release(std::chrono::seconds(15));
  const auto lines = RunTasks(tasks);
  EXPECT_FALSE(release.fired()) << "the worker waited on its own slots and quota";
  for (const std::string& line : lines) EXPECT_EQ(AccessField(line, "status"), "YOT_OK") << line;
  for (const auto& [name, bytes] : expected) {
    auto stored = store_.GetObject(kBucket, name);
    ASSERT_TRUE(stored.has_value()) << name;
    EXPECT_TRUE(stored->data.str() == bytes) << name;
  }
  StopWorker();
  EXPECT_EQ(DefaultFlowControl().bandwidth().available(), DefaultFlowControl().bandwidth().total());
  EXPECT_EQ(MaxConcurrencyCh().Held(), 0);
}

struct QuotaCase {
  const char* name;
  void (*limit)(int64_t);
};

class QuotaTest : public LimitedQuotaTest, public ::testing::WithParamInterface<QuotaCase> {};

TEST_P(QuotaTest, TransfersWaitForTheQuotaInsteadOfExceedingIt) {
  GetParam().limit(1000);  // room for one 1000-byte object at a time
  std::vector<std::shared_ptr<common::TransferTask>> tasks;
  for (int i = 0; i < 3; ++i) tasks.push_back(SlowHttpTask("quota-" + std::to_string(i), std::chrono::milliseconds(150)));
  const auto lines = RunTasks(tasks);

  // A transfer holds its charge from before its read until its result: puts never overlap.
  EXPECT_EQ(MaxPutsAtOnce(), 1);
  for (const std::string& line : lines) EXPECT_EQ(AccessField(line, "status"), "YOT_OK");
  StopWorker();
  EXPECT_EQ(DefaultFlowControl().bandwidth().available(), DefaultFlowControl().bandwidth().total());
  EXPECT_EQ(DefaultFlowControl().memory().available(), DefaultFlowControl().memory().total());
}

INSTANTIATE_TEST_SUITE_P(Quotas, QuotaTest,
                         ::testing::Values(QuotaCase{"Bandwidth", &LoadFlowControl}, QuotaCase{"Memory", &LoadMaxMemUsed}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkerLoopTest, WithoutAQuotaLimitTransfersReadAtOnce) {
  std::vector<std::shared_ptr<common::TransferTask>> tasks;
  for (int i = 0; i < 3; ++i) tasks.push_back(SlowHttpTask("free-" + std::to_string(i), std::chrono::milliseconds(150)));
  RunTasks(tasks);
  EXPECT_GE(MaxPutsAtOnce(), 2);
}

}  // namespace
}  // namespace worker::testing
