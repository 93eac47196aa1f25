#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "mig_worker/codes/tables.h"
#include "mig_worker/loop/worker_loop.h"
#include "tests/mig_worker/worker_globals.h"

namespace worker {
namespace {

using namespace std::chrono_literals;

constexpr auto kLong = std::chrono::milliseconds(std::chrono::hours(1));
// Told apart by the test: the pause after a fetch the agent could only partly fill, and
// after an empty one.
constexpr auto kBusyPause = 7 * kLong;
constexpr auto kFreePause = 11 * kLong;

// The agent's side for the fetch loop: hands out tasks from a stock and holds each result
// report until the test lets it go, so the test decides when a transfer slot frees; a task
// handed back (result code 19) is taken at once. The tasks fail their set-up at once,
// without any request.
class HeldAgent final : public MigrationClient {
 public:
  // `holdFetches`: each fetch's answer also waits until the test lets it go.
  explicit HeldAgent(int stock, bool holdFetches = false) : stock_(stock), fetchesHeld_(holdFetches) {}

  std::vector<common::TaskInfo> getTask(int64_t taskNum) override {
    std::unique_lock lock(mu_);
    asks_.push_back(taskNum);
    changed_.notify_all();
    changed_.wait(lock, [this] { return !fetchesHeld_; });
    const int64_t slots = MaxConcurrencyCh().Capacity();
    if (taskNum > slots - MaxConcurrencyCh().Held() + slots) ++asksBeyondTheBound_;
    std::vector<common::TaskInfo> tasks;
    while (static_cast<int64_t>(tasks.size()) < taskNum && stock_ > 0) {
      --stock_;
      common::TaskInfo task;
      task.SrcType = MigrateFromHTTPToYOT;
      task.TaskID = "transfer-" + std::to_string(++handedOut_);
      tasks.push_back(std::move(task));
    }
    changed_.notify_all();
    return tasks;
  }

  platform::Result<void> notifyTask(const common::CompleteTaskRequest& request,
                                    common::CompleteTaskResponse&) override {
    std::unique_lock lock(mu_);
    ++results_[request.TaskID][request.RetCode];
    if (request.RetCode == 19) {
      changed_.notify_all();
      return {};
    }
    ++held_;
    ++reports_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return releases_ > 0; });
    --releases_;
    --held_;
    return {};
  }

  platform::Result<void> renewTask(common::TaskType, const std::string&) override { return {}; }

  // Lets every fetch, present or future, be answered.
  void AnswerFetches() {
    std::lock_guard lock(mu_);
    fetchesHeld_ = false;
    changed_.notify_all();
  }

  // Lets n held reports, present or future, return.
  void Release(int n) {
    std::lock_guard lock(mu_);
    releases_ += n;
    changed_.notify_all();
  }

  // Waits until as many reports are held and as many fetches were made.
  bool WaitUntil(int held, size_t asks) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 10s, [&] { return held_ == held && asks_.size() == asks; });
  }
  // Waits until as many reports are held and as many were made.
  bool WaitUntilReported(int held, int reports) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 10s, [&] { return held_ == held && reports_ == reports; });
  }
  // Fetches that asked for more than the free slots and a slot's worth besides.
  int asksBeyondTheBound() const {
    std::lock_guard lock(mu_);
    return asksBeyondTheBound_;
  }

  std::vector<int64_t> asks() const {
    std::lock_guard lock(mu_);
    return asks_;
  }

  // The result codes each task was reported with, and how often.
  std::map<std::string, std::map<int32_t, int>> results() const {
    std::lock_guard lock(mu_);
    return results_;
  }
  // Waits until `count` results in all carried RetCode 19.
  bool WaitUntilHandedBack(int count) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 10s, [&] {
      int handedBack = 0;
      for (const auto& [task, codes] : results_) handedBack += codes.contains(19) ? codes.at(19) : 0;
      return handedBack == count;
    });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable changed_;
  int stock_;
  bool fetchesHeld_;
  int handedOut_ = 0;
  int held_ = 0;
  int reports_ = 0;
  int releases_ = 0;
  std::vector<int64_t> asks_;
  int asksBeyondTheBound_ = 0;
  std::map<std::string, std::map<int32_t, int>> results_;
};

// Records every pause of the fetch loop and holds it until the loop is stopped: a loop that
// paused where it should not would never fetch again.
class RecordedPauses {
 public:
  FetchPause pause() {
    return [this](std::stop_token stop, std::chrono::milliseconds duration) {
      {
        std::lock_guard lock(mu_);
        pauses_.push_back(duration);
      }
      std::mutex mu;
      std::condition_variable_any never;
      std::unique_lock lock(mu);
      never.wait(lock, stop, [] { return false; });
      return false;
    };
  }
  std::vector<std::chrono::milliseconds> taken() const {
    std::lock_guard lock(mu_);
    return pauses_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::chrono::milliseconds> pauses_;
};

class FetchLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnsureWorkerGlobals();
    ASSERT_EQ(MaxConcurrencyCh().Capacity(), 3);
    ASSERT_EQ(MaxConcurrencyCh().Held(), 0);
  }

  void Start(int stock, int64_t maxTasks, RunnerPool::ThreadStarter startThread = &RunnerPool::StartThread,
             std::chrono::milliseconds freePause = kFreePause) {
    auto owned = std::make_unique<HeldAgent>(stock, holdFetches_);
    agent_ = owned.get();
    worker_ = std::make_unique<MigrationWorker>(WorkerSettings{.renewTaskInterval = kLong,
                                                               .rpcRequestInterval = kBusyPause,
                                                               .rpcFreeRequestInterval = freePause,
                                                               .maxTasks = maxTasks,
                                                               .clientIP = "127.0.0.9"},
                                                std::move(owned), pauses_.pause(), std::move(startThread));
    fetch_ = std::jthread([this] { worker_->Run(); });
  }

  // Stops the fetch loop, which must end wherever it waits, and lets every transfer end.
  void StopAll() {
    worker_->Stop();
    agent_->AnswerFetches();
    fetch_.join();
    agent_->Release(1000);
    worker_->Shutdown();
    EXPECT_EQ(MaxConcurrencyCh().Held(), 0);
  }

  void TearDown() override {
    if (fetch_.joinable()) StopAll();
  }

  bool holdFetches_ = false;  // read by Start
  HeldAgent* agent_ = nullptr;
  RecordedPauses pauses_;
  std::unique_ptr<MigrationWorker> worker_;
  std::jthread fetch_;
};

TEST_F(FetchLoopTest, AFetchQueuesASlotsWorthMoreWhichTakeFreedSlotsAtOnce) {
  Start(100, 100);
  ASSERT_TRUE(agent_->WaitUntil(3, 1));
  EXPECT_EQ(agent_->asks(), std::vector<int64_t>{6});

  // The queued tasks start as slots free, without another fetch.
  agent_->Release(1);
  ASSERT_TRUE(agent_->WaitUntilReported(3, 4));
  EXPECT_EQ(agent_->asks(), std::vector<int64_t>{6});

  // Once no more are queued than there are slots, the next fetch tops the queue up, without
  // either interval waited out.
  agent_->Release(2);
  ASSERT_TRUE(agent_->WaitUntilReported(3, 6));
  ASSERT_TRUE(agent_->WaitUntil(3, 2));
  EXPECT_EQ(agent_->asks(), (std::vector<int64_t>{6, 3}));
  StopAll();
  EXPECT_EQ(agent_->asksBeyondTheBound(), 0);
  EXPECT_TRUE(pauses_.taken().empty());
}

TEST_F(FetchLoopTest, AStopHandsBackEveryQueuedTaskAtOnceAndStartsNone) {
  // Three transfers hold their slots in their reports, three more wait for a slot.
  Start(100, 100);
  ASSERT_TRUE(agent_->WaitUntil(3, 1));
  worker_->Stop();
  ASSERT_TRUE(agent_->WaitUntilHandedBack(3));
  fetch_.join();
  agent_->Release(1000);
  worker_->Shutdown();

  // Each of the six fetched tasks got exactly one result: the three that ran their own, the
  // three that had not started 19, and no task started after the stop.
  std::map<std::string, std::map<int32_t, int>> expected;
  for (int i = 1; i <= 6; ++i) expected["transfer-" + std::to_string(i)][i <= 3 ? -1 : 19] = 1;
  EXPECT_EQ(agent_->results(), expected);
  EXPECT_EQ(MaxConcurrencyCh().Held(), 0);
}

// The agent leases a fetch's tasks before its answer comes: a drain that ended while the
// answer was on its way would leave them to wait out their leases after the process exits.
TEST_F(FetchLoopTest, AStopWaitsForTheFetchUnderWayAndHandsBackWhatItBrings) {
  holdFetches_ = true;
  Start(2, 100);
  ASSERT_TRUE(agent_->WaitUntil(0, 1));
  worker_->Stop();
  EXPECT_FALSE(worker_->WaitUntilIdle(0ms)) << "idle while the agent may be leasing it tasks";
  agent_->AnswerFetches();
  ASSERT_TRUE(agent_->WaitUntilHandedBack(2));
  EXPECT_TRUE(worker_->WaitUntilIdle(10s));
  fetch_.join();
  const std::map<std::string, std::map<int32_t, int>> expected = {{"transfer-1", {{19, 1}}},
                                                                  {"transfer-2", {{19, 1}}}};
  EXPECT_EQ(agent_->results(), expected) << "a task started after the stop";
  EXPECT_EQ(agent_->asks().size(), 1u);
}

TEST_F(FetchLoopTest, ATaskWhoseTransferThreadCannotStartIsHandedBack) {
  Start(2, 100, [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  ASSERT_TRUE(agent_->WaitUntilHandedBack(2));
  StopAll();
  const std::map<std::string, std::map<int32_t, int>> expected = {{"transfer-1", {{19, 1}}},
                                                                  {"transfer-2", {{19, 1}}}};
  EXPECT_EQ(agent_->results(), expected);
}

// RPCFreeRequestInterval missing from agent.conf: an empty answer still pauses the loop
// instead of having it fetch again and again at once.
TEST_F(FetchLoopTest, AnEmptyAnswerPausesTheLoopAlsoWithoutAFreeInterval) {
  Start(0, 100, &RunnerPool::StartThread, 0ms);
  std::this_thread::sleep_for(200ms);
  StopAll();
  EXPECT_EQ(agent_->asks(), std::vector<int64_t>{6});
  ASSERT_EQ(pauses_.taken().size(), 1u);
  EXPECT_GT(pauses_.taken()[0], 0ms);
}

struct PauseCase {
  const char* name;
  int stock;
  int64_t maxTasks;
  std::vector<int64_t> asks;                  // the fetches until every slot is held or a pause
  std::vector<std::chrono::milliseconds> pauses;  // what the loop paused for meanwhile
};

class FetchPauseTest : public FetchLoopTest, public ::testing::WithParamInterface<PauseCase> {};

TEST_P(FetchPauseTest, TheLoopPausesOnlyWhenTheAgentHadLessThanAsked) {
  const PauseCase& c = GetParam();
  Start(c.stock, c.maxTasks);
  ASSERT_TRUE(agent_->WaitUntil(std::min(c.stock, 3), c.asks.size()));
  StopAll();
  EXPECT_EQ(agent_->asks(), c.asks);
  EXPECT_EQ(pauses_.taken(), c.pauses);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, FetchPauseTest,
    ::testing::Values(PauseCase{"Empty", 0, 100, {6}, {kFreePause}},
                      PauseCase{"Short", 2, 100, {6}, {kBusyPause}},
                      PauseCase{"FullBatchesUpToTheSlots", 5, 2, {2, 2}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace worker
