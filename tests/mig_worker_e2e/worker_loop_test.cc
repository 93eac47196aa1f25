#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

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

  size_t CountLines(const std::string& needle) const { return WorkerLines().Count(needle); }

  // A task that copies a local file of these bytes to "fs/<name>".
  std::shared_ptr<common::TransferTask> LocalTask(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
    auto task = MakeTask(MigrateFromFSToYOT, name, static_cast<int64_t>(bytes.size()));
    task->MutablePrototype().SrcPrefix = dir_ + "/";
    task->SrcObjectName = dir_ + "/" + name;
    task->MutablePrototype().DstPrefix = "fs";
    return task;
  }

  size_t CountRequests(const std::string& key, const std::string& method, const std::string& param = "") const {
    return std::ranges::count_if(RequestsFor(key), [&](const fakes::RecordedRequest& r) {
      return r.method == method && (param.empty() || r.HasParam(param));
    });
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

TEST_F(WorkerLoopTest, ARefusedTokenEndsTheStartUpAtOnceAndLeasesNothing) {
  ASSERT_TRUE(pool().AddTask(MakeTask(MigrateFromHTTPToYOT, "kept", 1)).ok());
  int pauses = 0;
  auto refused = NewMigrationClient(TaskServiceAddress(), WorkerIdentity{"wrong-token", "127.0.0.9"},
                                    {.pause = [&](std::stop_token, std::chrono::milliseconds) { return ++pauses > 0; }});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Message().find("\"SecurityToken\""), std::string::npos) << refused.error().Message();
  EXPECT_EQ(refused.error().Message().find("wrong-token"), std::string::npos);
  EXPECT_EQ(pauses, 0);
  EXPECT_EQ(CountLines("wrong-token"), 0u);
  auto client = NewMigrationClient(TaskServiceAddress(), WorkerIdentity{kToken, "127.0.0.9"});
  ASSERT_TRUE(client);
  EXPECT_EQ((*client)->getTask(4).size(), 1u);
}

TEST_F(WorkerLoopTest, AFetchRefusedForItsTokenIsLoggedOnceAMinuteWithoutAReconnect) {
  // The agent took another token after the worker had started.
  auto connection = DialTaskService(TaskServiceAddress());
  ASSERT_TRUE(connection);
  fakes::ManualClock clientClock(1'700'000'000);
  MigrationClientImp client(TokenShowingDialer(TaskServiceAddress(), "wrong-token"),
                            WorkerIdentity{"wrong-token", "127.0.0.9"}, *connection, SleepUnlessStopped, clientClock);
  ASSERT_TRUE(pool().AddTask(MakeTask(MigrateFromHTTPToYOT, "kept", 1)).ok());
  for (int fetch = 0; fetch < 6; ++fetch, clientClock.Advance(std::chrono::seconds(10))) {
    EXPECT_TRUE(client.getTask(4).empty());
  }
  EXPECT_EQ(CountLines("getTask error: invalid token"), 1u);
  EXPECT_TRUE(client.getTask(4).empty());
  EXPECT_EQ(CountLines("getTask error: invalid token"), 2u);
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

TEST_F(WorkerLoopTest, ATaskIsRenewedWhileItsSetUpWaitsForTheDestination) {
  // The destination check of a task that keeps existing objects waits 3 s on the store.
  auto task = LocalTask("setup.bin", "hello");
  task->MutablePrototype().Strategy = KeepDestination;
  task->MutablePrototype().MaxRetryTime = 2;  // a lapsed lease hands the task out again
  store_.AddFault(fakes::Fault::Delay(std::chrono::seconds(3)).OnMethod("HEAD").OnKey("fs/setup.bin"));
  Start({task});
  ASSERT_FALSE(WorkerLines().WaitFor("get a new transfer task").empty());

  // Twenty seconds pass on the agent, twice, while the set-up waits: a renewal after each
  // keeps the 30 s lease.
  for (int step = 0; step < 2; ++step) {
    const size_t renewals = CountLines("renew task success");
    clock().Advance(20);
    EXPECT_TRUE(WorkerLines().WaitForCount("renew task success", renewals + 1, std::chrono::seconds(1)))
        << "no renewal during the set-up";
  }
  pool().DoCheck();
  WaitForLines({task});
  pool().DoCheck();
  StopWorker();

  const auto result = ResultOf(*task);
  EXPECT_TRUE(result.Success()) << result.ErrorInfo;
  EXPECT_EQ(result.CurRetryTime, 0) << "the lease lapsed and the task was handed out again";
  EXPECT_EQ(CountRequests("fs/setup.bin", "PUT"), 1u);
  EXPECT_EQ(AccessLines().Count(" src_object=" + task->SrcObjectName + " "), 1u);
}

// Holds every result at the door until opened, passing the rest through.
class HeldResults final : public MigrationClient {
 public:
  explicit HeldResults(std::unique_ptr<MigrationClient> inner) : inner_(std::move(inner)) {}
  std::vector<common::TaskInfo> getTask(int64_t taskNum) override { return inner_->getTask(taskNum); }
  platform::Result<void> renewTask(common::TaskType taskType, const std::string& taskID) override {
    return inner_->renewTask(taskType, taskID);
  }
  platform::Result<void> notifyTask(const common::CompleteTaskRequest& request,
                                    common::CompleteTaskResponse& reply) override {
    {
      std::unique_lock lock(mu_);
      ++waiting_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return open_; });
    }
    return inner_->notifyTask(request, reply);
  }
  // Whether `count` results came to the door within `timeout`.
  bool WaitForWaiting(int count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return waiting_ >= count; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::unique_ptr<MigrationClient> inner_;
  std::mutex mu_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

TEST_F(WorkerLoopTest, AStopWaitsForTheResultsOnTheirWay) {
  HeldResults* door = nullptr;
  wrapTaskClient_ = [&door](std::unique_ptr<MigrationClient> inner) {
    auto held = std::make_unique<HeldResults>(std::move(inner));
    door = held.get();
    return std::unique_ptr<MigrationClient>(std::move(held));
  };
  // Whatever fails below, the results go out before the worker is torn down.
  struct OpenAtEnd {
    HeldResults*& door;
    ~OpenAtEnd() {
      if (door != nullptr) door->Open();
    }
  } openAtEnd{door};
  std::vector<std::shared_ptr<common::TransferTask>> tasks;
  for (int i = 0; i < 4; ++i) tasks.push_back(LocalTask("held-" + std::to_string(i), "bytes " + std::to_string(i)));
  Start(tasks);
  ASSERT_TRUE(door->WaitForWaiting(4, std::chrono::seconds(10)));

  // Stopped with every result held: the drain counts them until their answers are in.
  worker()->Stop();
  EXPECT_FALSE(worker()->WaitUntilIdle(std::chrono::milliseconds(50)));
  door->Open();
  EXPECT_TRUE(worker()->WaitUntilIdle(std::chrono::seconds(10)));
  WaitForLines(tasks);
  for (const auto& task : tasks) EXPECT_TRUE(ResultOf(*task).Success()) << task->DstObjectName;
}

TEST_F(WorkerLoopTest, AStopHandsBackTheTasksNotStartedWhichTheAgentSendsAgainWithoutARetry) {
  // Four slots hold slow puts; four more tasks wait in the worker's queue. One try each at
  // the pool: a hand-back that cost a retry would fail its task.
  std::vector<std::shared_ptr<common::TransferTask>> tasks;
  for (int i = 0; i < 8; ++i) tasks.push_back(SlowHttpTask("stop-" + std::to_string(i), std::chrono::milliseconds(500)));
  Start(tasks);
  ASSERT_TRUE(WorkerLines().WaitForCount("get 4 tasks actually", 2, std::chrono::seconds(10)));
  ASSERT_TRUE(WorkerLines().WaitForCount("start put object", 4, std::chrono::seconds(10)));
  StopWorker();

  size_t stored = 0;
  std::vector<std::shared_ptr<common::TransferTask>> handedBack;
  pool().DoCheck();
  for (const auto& task : tasks) {
    const auto result = ResultOf(*task);
    if (result.Success()) {
      ++stored;
    } else {
      EXPECT_FALSE(result.Finished()) << result.ErrorInfo;
      EXPECT_EQ(result.CurRetryTime, 0);
      EXPECT_EQ(CountRequests(task->DstObjectName, "PUT"), 0u) << "started after the stop";
      handedBack.push_back(task);
    }
  }
  EXPECT_EQ(stored, 4u);
  ASSERT_EQ(handedBack.size(), 4u);
  EXPECT_EQ(CountLines("handed back to the task service"), 4u);

  // The agent hands them out again, and the next worker copies them.
  StartWorker();
  WaitForLines(handedBack);
  StopWorker();
  for (const auto& task : tasks) {
    EXPECT_TRUE(ResultOf(*task).Success()) << task->DstObjectName;
    EXPECT_EQ(ResultOf(*task).CurRetryTime, 0);
    EXPECT_EQ(CountRequests(task->DstObjectName, "PUT"), 1u) << task->DstObjectName;
  }
}

TEST_F(WorkerLoopTest, AtTheDeadlineARunningUploadIsAbortedAndItsTaskHandedBack) {
  // Three parts of 1 MiB, the first two held 2 s by the store.
  const std::string bytes(3 << 20, 'm');
  auto task = LocalTask("deadline.bin", bytes);
  store_.AddFault(fakes::Fault::Delay(std::chrono::seconds(2)).OnMethod("PUT").OnParam("uploadId").Times(2));
  Start({task});
  // Both uploaders have read their part and are sending it.
  ASSERT_TRUE(WorkerLines().WaitForCount("get partNumber", 2, std::chrono::seconds(10)));
  ASSERT_EQ(store_.UploadIds().size(), 1u);
  const std::string uploadID = store_.UploadIds()[0];

  worker()->Stop();
  worker()->HandBackAll();
  EXPECT_EQ(store_.Upload(uploadID).status, fakes::UploadStatus::kAborted);
  pool().DoCheck();
  EXPECT_FALSE(ResultOf(*task).Finished());
  EXPECT_EQ(ResultOf(*task).CurRetryTime, 0);
  // The transfer, its parts answered, sends no further part and neither completes nor reports.
  StopWorker();
  EXPECT_EQ(CountRequests("fs/deadline.bin", "PUT", "uploadId"), 2u);
  EXPECT_EQ(CountRequests("fs/deadline.bin", "POST", "uploadId"), 0u);
  EXPECT_EQ(CountLines("task: " + task->TaskID() + " complete"), 0u);
  EXPECT_EQ(AccessField(AccessLines().WaitFor("deadline.bin"), "err_msg"), "the worker is stopping, resend to task service");

  AccessLines().Clear();
  StartWorker();
  WaitForLines({task});
  StopWorker();
  EXPECT_TRUE(ResultOf(*task).Success()) << ResultOf(*task).ErrorInfo;
  auto stored = store_.GetObject(kBucket, "fs/deadline.bin");
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(stored->data.str() == bytes);
}

TEST_F(WorkerLoopTest, WithTheTaskServiceGoneAtTheDeadlineTheUploadIsAbortedAndTheStopEndsInTime) {
  const std::string bytes(3 << 20, 'g');
  auto task = LocalTask("gone.bin", bytes);
  store_.AddFault(fakes::Fault::Delay(std::chrono::seconds(2)).OnMethod("PUT").OnParam("uploadId").Times(2));
  Start({task});
  ASSERT_TRUE(WorkerLines().WaitForCount("get partNumber", 2, std::chrono::seconds(10)));
  ASSERT_EQ(store_.UploadIds().size(), 1u);
  const std::string uploadID = store_.UploadIds()[0];

  StopTaskService();
  worker()->Stop();
  const auto deadline = std::chrono::steady_clock::now();
  worker()->HandBackAll();
  EXPECT_LT(std::chrono::steady_clock::now() - deadline, std::chrono::seconds(4));
  EXPECT_EQ(store_.Upload(uploadID).status, fakes::UploadStatus::kAborted);
  // The summary is logged last, once the lines before it are queued.
  ASSERT_TRUE(WorkerLines().WaitForCount("1 tasks still held at the deadline were given back: 0 taken by the task service",
                                         1, std::chrono::seconds(5)));
  EXPECT_EQ(CountLines("multipart upload aborted, uploadId: " + uploadID), 1u);
  EXPECT_EQ(CountLines("hand back task error"), 1u);
  EXPECT_EQ(CountLines("handed back to the task service"), 0u);
}

TEST_F(WorkerLoopTest, AnUploadStillBeingInitiatedAtTheDeadlineIsAbortedOnceTheStoreNamesIt) {
  auto task = LocalTask("initiating.bin", std::string(3 << 20, 'i'));
  // The store holds its answer to the initiation until the deadline has come.
  std::mutex mu;
  std::condition_variable changed;
  bool arrived = false, deadline = false;
  store_.AddFault(fakes::Fault::RewriteBody([&](const std::string& body) {
                    std::unique_lock lock(mu);
                    arrived = true;
                    changed.notify_all();
                    changed.wait_for(lock, std::chrono::seconds(10), [&] { return deadline; });
                    return body;
                  })
                      .OnMethod("POST")
                      .OnParam("uploads"));
  Start({task});
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return arrived; }));
  }
  worker()->Stop();
  std::thread stop([&] { worker()->HandBackAll(); });
  // A moment for the stop to be waiting for the upload's id; the bound is seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  {
    std::lock_guard lock(mu);
    deadline = true;
    changed.notify_all();
  }
  stop.join();
  ASSERT_EQ(store_.UploadIds().size(), 1u);
  EXPECT_EQ(store_.Upload(store_.UploadIds()[0]).status, fakes::UploadStatus::kAborted);
  EXPECT_TRUE(WorkerLines().WaitForCount("multipart upload aborted, uploadId: " + store_.UploadIds()[0], 1,
                                         std::chrono::seconds(5)));
  StopWorker();
  pool().DoCheck();
  EXPECT_FALSE(ResultOf(*task).Finished());
  EXPECT_EQ(ResultOf(*task).CurRetryTime, 0);
}

TEST_F(WorkerLoopTest, AStoreSlowToAbortAtTheDeadlineHoldsUpNoHandBack) {
  const std::string bytes(3 << 20, 'w');
  auto task = LocalTask("slow-abort.bin", bytes);
  store_.AddFault(fakes::Fault::Delay(std::chrono::seconds(2)).OnMethod("PUT").OnParam("uploadId").Times(2));
  // Longer than the stop gives the aborts and hand-backs together.
  store_.AddFault(fakes::Fault::Delay(std::chrono::seconds(5)).OnMethod("DELETE").OnParam("uploadId"));
  Start({task});
  ASSERT_TRUE(WorkerLines().WaitForCount("get partNumber", 2, std::chrono::seconds(10)));
  ASSERT_EQ(store_.UploadIds().size(), 1u);
  const std::string uploadID = store_.UploadIds()[0];

  worker()->Stop();
  const auto deadline = std::chrono::steady_clock::now();
  worker()->HandBackAll();
  EXPECT_LT(std::chrono::steady_clock::now() - deadline, std::chrono::seconds(4));
  ASSERT_TRUE(WorkerLines().WaitForCount("1 tasks still held at the deadline were given back: 1 taken by the task service",
                                         1, std::chrono::seconds(5)));
  EXPECT_EQ(CountLines("abort of its multipart upload unanswered at the stop"), 1u);
  pool().DoCheck();
  EXPECT_FALSE(ResultOf(*task).Finished());
  EXPECT_EQ(ResultOf(*task).CurRetryTime, 0);
  // The abort, sent all the same, reaches the store once it answers.
  EXPECT_TRUE(WorkerLines().WaitForCount("multipart upload aborted, uploadId: " + uploadID, 1, std::chrono::seconds(10)));
  EXPECT_EQ(store_.Upload(uploadID).status, fakes::UploadStatus::kAborted);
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
  tasks.push_back(LocalTask("local.bin", expected["fs/local.bin"]));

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
