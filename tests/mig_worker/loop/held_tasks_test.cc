#include "mig_worker/loop/held_tasks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/task_server.h"
#include "platform/rpc/server.h"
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
  HeldTasks held(agent, 1ms, "127.0.0.9", 8);
  std::jthread renewals([&](std::stop_token stop) { held.RenewUntil(stop); });
  std::vector<HeldTasks::Handle> handles = held.Add(Tasks({"reported", "refused", "kept"}));
  handles[0].Started(7);

  ASSERT_TRUE(agent.WaitForRenewals("reported", 3));
  ASSERT_TRUE(handles[0].TakeReport());
  const int renewalsAtTheResult = agent.Renewals("reported");
  ASSERT_TRUE(agent.WaitForRenewals("kept", agent.Renewals("kept") + 3));
  EXPECT_TRUE(agent.WaitForRenewals("refused", 3));
  EXPECT_EQ(agent.Renewals("reported"), renewalsAtTheResult);
  EXPECT_FALSE(handles[0].TakeReport()) << "a task has one result";
  EXPECT_EQ(held.size(), 3u);
  handles.clear();
  EXPECT_EQ(held.size(), 0u);
}

TEST(HeldTasksTest, AHandBackSendsOneResultPerTaskThatIsNotReportingAndCancelsItsTransfer) {
  CountingAgent agent;
  HeldTasks held(agent, 1h, "127.0.0.9", 8);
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
// after it came in, as a loaded agent would; it records when each task's calls arrived.
class SlowTaskService {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SlowTaskService(std::chrono::milliseconds delay)
      : delay_(delay),
        server_(std::string(common::TaskRPCPath), {.max_calls_per_connection = 256, .threads = 80}) {
    server_.Register<common::CompleteTaskRequest, common::CompleteTaskResponse>(
        "TaskServer.NotifyTask", [this](const common::CompleteTaskRequest& request, common::CompleteTaskResponse&) {
          {
            std::lock_guard lock(mu_);
            results_[request.TaskID].push_back(Clock::now());
          }
          std::this_thread::sleep_for(delay_);
          return platform::Result<void>{};
        });
    server_.Register<common::RenewTaskRequest, common::RenewTaskResponse>(
        "TaskServer.RenewTask", [this](const common::RenewTaskRequest& request, common::RenewTaskResponse&) {
          {
            std::lock_guard lock(mu_);
            arrivals_[request.TaskID].push_back(Clock::now());
          }
          std::this_thread::sleep_for(delay_);
          return platform::Result<void>{};
        });
    addr_ = testing::ListenOnLoopback(server_);
  }

  const std::string& addr() const { return addr_; }
  std::map<std::string, std::vector<Clock::time_point>> Arrivals() {
    std::lock_guard lock(mu_);
    return arrivals_;
  }
  size_t Results(const std::string& taskID) {
    std::lock_guard lock(mu_);
    return results_[taskID].size();
  }

 private:
  const std::chrono::milliseconds delay_;
  std::mutex mu_;
  std::map<std::string, std::vector<Clock::time_point>> arrivals_, results_;
  std::string addr_;
  platform::rpc::Server server_;  // last: its threads end before what the handler uses goes
};

TEST(HeldTasksTest, EveryLeaseIsRenewedOnTimeWhileEachRenewalTakesLongerThanTheInterval) {
  constexpr auto kInterval = 1s;
  constexpr auto kAnswerDelay = 5s;
  constexpr int kTasks = 64;
  SlowTaskService service(kAnswerDelay);
  auto client = NewMigrationClient(service.addr(), WorkerIdentity{"token", "127.0.0.9"});
  ASSERT_TRUE(client.has_value()) << client.error().Message();

  std::vector<common::TaskInfo> tasks(kTasks);
  for (int i = 0; i < kTasks; ++i) tasks[i].TaskID = "task-" + std::to_string(i);
  {
    HeldTasks held(**client, kInterval, "127.0.0.9", 2 * kTasks);
    std::jthread renewals([&](std::stop_token stop) { held.RenewUntil(stop); });
    const auto fetched = SlowTaskService::Clock::now();
    std::vector<HeldTasks::Handle> handles = held.Add(tasks);
    // Until every task's third renewal has come in: the first after one interval, each next
    // once the answer to the one before is in.
    const auto until = fetched + kInterval + 2 * kAnswerDelay + 2s;
    std::this_thread::sleep_until(until);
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
  SlowTaskService service(3s);
  auto client = NewMigrationClient(service.addr(), WorkerIdentity{"token", "127.0.0.9"});
  ASSERT_TRUE(client.has_value()) << client.error().Message();
  HeldTasks held(**client, 1h, "127.0.0.9", 8);
  std::vector<HeldTasks::Handle> handles = held.Add(Tasks({"a", "b", "c"}));

  const auto start = SlowTaskService::Clock::now();
  const HeldTasks::HandBackCount count = held.HandBackAll("stopping, resend to task service", 500ms);
  EXPECT_LT(SlowTaskService::Clock::now() - start, 1500ms);
  EXPECT_EQ(count.tasks, 3u);
  EXPECT_EQ(count.confirmed, 0u);
  for (const char* id : {"a", "b", "c"}) EXPECT_EQ(service.Results(id), 1u) << id << ": sent once, not again";
  EXPECT_EQ(held.size(), 0u);
}

}  // namespace
}  // namespace worker
