#include "mig_worker/loop/held_tasks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/task_server.h"
#include "platform/clock_wait.h"
#include "platform/rpc/server.h"
#include "tests/fakes/clock/manual_clock.h"
#include "tests/mig_worker/loop/loopback_listen.h"

namespace worker {
namespace {

using namespace std::chrono_literals;

// Counts the renewals and the results of each task; a renewal of "refused" fails, as the
// agent's refusal would.
class CountingAgent final : public MigrationClient {
 public:
  std::vector<common::TaskInfo> getTask(int64_t) override { return {}; }
  platform::Result<void> notifyTask(const common::CompleteTaskRequest& request, common::CompleteTaskResponse&) override {
    std::lock_guard lock(mu_);
    results_[request.TaskID].push_back(request);
    changed_.notify_all();
    return {};
  }
  platform::Result<void> renewTask(common::TaskType, const std::string& taskID) override {
    std::lock_guard lock(mu_);
    ++renewals_[taskID];
    changed_.notify_all();
    if (taskID == "refused") return platform::Fail("tranfer_id refused not found in online task");
    return {};
  }

  int Renewals(const std::string& taskID) {
    std::lock_guard lock(mu_);
    return renewals_[taskID];
  }
  // Waits until taskID was renewed `count` times in all.
  bool WaitForRenewals(const std::string& taskID, int count) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 10s, [&] { return renewals_[taskID] >= count; });
  }
  // Moves `clock` on by `period` at a time, each move renewing every task held once, until
  // taskID was renewed `count` times in all.
  bool PeriodsUntil(fakes::ManualClock& clock, std::chrono::milliseconds period, const std::string& taskID,
                    int count) {
    for (int renewed = Renewals(taskID); renewed < count; ++renewed) {
      clock.Advance(period);
      if (!WaitForRenewals(taskID, renewed + 1)) return false;
    }
    return true;
  }
  std::vector<common::CompleteTaskRequest> Results(const std::string& taskID) {
    std::lock_guard lock(mu_);
    return results_[taskID];
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::map<std::string, int> renewals_;
  std::map<std::string, std::vector<common::CompleteTaskRequest>> results_;
};

std::vector<common::TaskInfo> Tasks(std::initializer_list<const char*> ids) {
  std::vector<common::TaskInfo> tasks;
  for (const char* id : ids) {
    common::TaskInfo task;
    task.TaskID = id;
    task.ObjectSize = 1234;
    tasks.push_back(task);
  }
  return tasks;
}

TEST(HeldTasksTest, EveryTaskIsRenewedFromItsFetchUntilItsResultAndARefusalStopsNone) {
  CountingAgent agent;
  fakes::ManualClock clock(1'700'000'000);
  HeldTasks held(agent, 1ms, "127.0.0.9", 8, clock);
  std::jthread renewals([&](std::stop_token stop) { held.RenewUntil(stop); });
  std::vector<HeldTasks::Handle> handles = held.Add(Tasks({"reported", "refused", "kept"}));
  handles[0].Started(7);

  ASSERT_TRUE(agent.PeriodsUntil(clock, 1ms, "reported", 3));
  ASSERT_TRUE(handles[0].TakeReport());
  const int renewalsAtTheResult = agent.Renewals("reported");
  ASSERT_TRUE(agent.PeriodsUntil(clock, 1ms, "kept", agent.Renewals("kept") + 3));
  EXPECT_TRUE(agent.WaitForRenewals("refused", 3));
  EXPECT_EQ(agent.Renewals("reported"), renewalsAtTheResult);
  EXPECT_FALSE(handles[0].TakeReport()) << "a task has one result";
  EXPECT_EQ(held.size(), 3u);
  handles.clear();
  EXPECT_EQ(held.size(), 0u);
}

TEST(HeldTasksTest, AHandBackSendsOneResultPerTaskThatIsNotReportingAndCancelsItsTransfer) {
  CountingAgent agent;
  fakes::ManualClock clock(1'700'000'000);
  HeldTasks held(agent, 1h, "127.0.0.9", 8, clock);
  std::vector<HeldTasks::Handle> handles = held.Add(Tasks({"reporting", "running", "queued"}));
  ASSERT_TRUE(handles[0].TakeReport());
  const std::shared_ptr<TransferControl> running = handles[1].control();

  EXPECT_EQ(held.HandBackAll("stopping, resend to task service", 10s).confirmed, 2u);
  EXPECT_TRUE(agent.Results("reporting").empty());
  for (const char* id : {"running", "queued"}) {
    const auto results = agent.Results(id);
    ASSERT_EQ(results.size(), 1u) << id;
    EXPECT_EQ(results[0].RetCode, 19);
    EXPECT_EQ(results[0].ErrInfo, "stopping, resend to task service");
    EXPECT_EQ(results[0].ObjectSize, 1234);
    EXPECT_EQ(results[0].ClientIP, "127.0.0.9");
  }
  EXPECT_TRUE(running->cancelled());
  EXPECT_TRUE(handles[2].control()->cancelled());
  EXPECT_FALSE(handles[0].control()->cancelled());
  // What the transfers try afterwards sends nothing more.
  EXPECT_FALSE(handles[1].TakeReport());
  handles[2].HandBack("again");
  EXPECT_EQ(agent.Results("queued").size(), 1u);
  EXPECT_EQ(held.size(), 1u);  // the one whose result is on its way
}

// The agent's task service over loopback RPC answering every renewal and every result `delay`
// of `clock` after it came in, as a loaded agent would; it records when each task's calls
// arrived. Release answers every call waiting at once.
class SlowTaskService {
 public:
  using Time = platform::MonotonicTime;

  SlowTaskService(std::chrono::milliseconds delay, const platform::Clock& clock)
      : delay_(delay),
        clock_(clock),
        moved_(clock,
               [this] {
                 std::lock_guard lock(mu_);
                 changed_.notify_all();
               }),
        server_(std::string(common::TaskRPCPath), {.max_calls_per_connection = 256, .threads = 80}, clock) {
    server_.Register<common::CompleteTaskRequest, common::CompleteTaskResponse>(
        "TaskServer.NotifyTask", [this](const common::CompleteTaskRequest& request, common::CompleteTaskResponse&) {
          answerLate(results_, request.TaskID);
          return platform::Result<void>{};
        });
    server_.Register<common::RenewTaskRequest, common::RenewTaskResponse>(
        "TaskServer.RenewTask", [this](const common::RenewTaskRequest& request, common::RenewTaskResponse&) {
          answerLate(arrivals_, request.TaskID);
          return platform::Result<void>{};
        });
    addr_ = testing::ListenOnLoopback(server_);
  }
  ~SlowTaskService() { Release(); }

  const std::string& addr() const { return addr_; }
  std::map<std::string, std::vector<Time>> Arrivals() {
    std::lock_guard lock(mu_);
    return arrivals_;
  }
  size_t Results(const std::string& taskID) {
    std::lock_guard lock(mu_);
    return results_[taskID].size();
  }
  // Waits until `count` calls in all have come in.
  bool WaitForCalls(size_t count) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 10s, [&] { return calls_ >= count; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  void answerLate(std::map<std::string, std::vector<Time>>& calls, const std::string& taskID) {
    std::unique_lock lock(mu_);
    const Time arrived = clock_.MonotonicNow();
    calls[taskID].push_back(arrived);
    ++calls_;
    changed_.notify_all();
    platform::WaitUntil(clock_, changed_, lock, arrived + delay_, [this] { return released_; });
  }

  const std::chrono::milliseconds delay_;
  const platform::Clock& clock_;
  std::mutex mu_;
  std::condition_variable_any changed_;
  std::map<std::string, std::vector<Time>> arrivals_, results_;
  size_t calls_ = 0;
  bool released_ = false;
  platform::ClockWatch moved_;
  std::string addr_;
  platform::rpc::Server server_;  // last: its threads end before what the handler uses goes
};

TEST(HeldTasksTest, EveryLeaseIsRenewedOnTimeWhileEachRenewalTakesLongerThanTheInterval) {
  constexpr auto kInterval = 1s;
  constexpr auto kAnswerDelay = 5s;
  constexpr int kTasks = 64;
  fakes::ManualClock clock(1'700'000'000);
  SlowTaskService service(kAnswerDelay, clock);
  auto client = NewMigrationClient(service.addr(), WorkerIdentity{"token", "127.0.0.9"}, {}, clock);
  ASSERT_TRUE(client.has_value()) << client.error().Message();

  std::vector<common::TaskInfo> tasks(kTasks);
  for (int i = 0; i < kTasks; ++i) tasks[i].TaskID = "task-" + std::to_string(i);
  {
    HeldTasks held(**client, kInterval, "127.0.0.9", 2 * kTasks, clock);
    std::jthread renewals([&](std::stop_token stop) { held.RenewUntil(stop); });
    // Before the table goes, the renewals under way end.
    const struct ReleaseOnExit {
      SlowTaskService& service;
      ~ReleaseOnExit() { service.Release(); }
    } release{service};
    const auto fetched = clock.MonotonicNow();
    std::vector<HeldTasks::Handle> handles = held.Add(tasks);
    // Until every task's third renewal has come in: the first after one interval, each next
    // once the answer to the one before is in. Each move of the clock waits for the renewals
    // it makes due, all of them under way at once.
    const auto until = fetched + kInterval + 2 * kAnswerDelay + 2s;
    clock.Advance(kInterval);
    ASSERT_TRUE(service.WaitForCalls(kTasks));
    clock.Advance(kAnswerDelay);
    ASSERT_TRUE(service.WaitForCalls(2 * kTasks));
    clock.Advance(kAnswerDelay);
    ASSERT_TRUE(service.WaitForCalls(3 * kTasks));
    clock.Advance(std::chrono::duration_cast<std::chrono::milliseconds>(until - clock.MonotonicNow()));
    renewals.request_stop();
    const auto arrivals = service.Arrivals();
    // The slack covers thread start-up and a loaded machine, far less than one answer's delay.
    constexpr auto kSlack = 1500ms;
    for (const auto& task : tasks) {
      SCOPED_TRACE(task.TaskID);
      const auto found = arrivals.find(task.TaskID);
      ASSERT_NE(found, arrivals.end()) << "never renewed";
      const auto& times = found->second;
      EXPECT_GE(times.size(), 3u);
      EXPECT_LE(times.front() - fetched, kInterval + kSlack);
      for (size_t i = 1; i < times.size(); ++i) EXPECT_LE(times[i] - times[i - 1], kInterval + kAnswerDelay + kSlack);
      EXPECT_LE(until - times.back(), kInterval + kAnswerDelay + kSlack);
    }
  }
}

TEST(HeldTasksTest, AHandBackTheAgentAnswersLateEndsAtTheBoundUnconfirmed) {
  fakes::ManualClock clock(1'700'000'000);
  SlowTaskService service(3s, clock);
  auto client = NewMigrationClient(service.addr(), WorkerIdentity{"token", "127.0.0.9"}, {}, clock);
  ASSERT_TRUE(client.has_value()) << client.error().Message();
  HeldTasks held(**client, 1h, "127.0.0.9", 8, clock);
  std::vector<HeldTasks::Handle> handles = held.Add(Tasks({"a", "b", "c"}));

  const auto start = clock.MonotonicNow();
  auto handedBack = std::async(std::launch::async,
                               [&] { return held.HandBackAll("stopping, resend to task service", 500ms); });
  // Once every hand-back has reached the agent, the bound passes without an answer.
  ASSERT_TRUE(service.WaitForCalls(3));
  clock.Advance(500ms);
  ASSERT_EQ(handedBack.wait_for(10s), std::future_status::ready) << "the hand-back outlasts its bound";
  const HeldTasks::HandBackCount count = handedBack.get();
  EXPECT_LT(clock.MonotonicNow() - start, 1500ms);
  EXPECT_EQ(count.tasks, 3u);
  EXPECT_EQ(count.confirmed, 0u);
  for (const char* id : {"a", "b", "c"}) EXPECT_EQ(service.Results(id), 1u) << id << ": sent once, not again";
  EXPECT_EQ(held.size(), 0u);
}

}  // namespace
}  // namespace worker
