#include "mig_worker/loop/task_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <limits>
#include <ostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/clock/manual_clock.h"
#include "common/task_manager.h"
#include "common/task_server.h"
#include "platform/rpc/server.h"
#include "tests/common/task_fixture.h"
#include "tests/mig_worker/loop/loopback_listen.h"

namespace worker {
namespace {

using namespace std::chrono_literals;
using platform::rpc::Client;

constexpr auto kFailAfter = 10s;

// The agent's task service, scripted: it counts the calls of each method per task, hands
// out one task per fetch, and holds the first `held` renewals and results until the test
// lets them go.
class ScriptedAgent {
 public:
  explicit ScriptedAgent(int held = 0) : held_(held), server_(std::string(common::TaskRPCPath)) {
    server_.Register<common::GetTaskRequest, common::GetTaskResponse>(
        "TaskServer.GetTask", [this](const common::GetTaskRequest&, common::GetTaskResponse& reply) {
          common::TaskInfo task;
          task.TaskID = "fetched-" + std::to_string(Count("GetTask"));
          reply.Tasks.push_back(std::move(task));
          return platform::Result<void>{};
        });
    server_.Register<common::CompleteTaskRequest, common::CompleteTaskResponse>(
        "TaskServer.NotifyTask", [this](const common::CompleteTaskRequest& request, common::CompleteTaskResponse&) {
          CountAndHold("NotifyTask " + request.TaskID);
          return platform::Result<void>{};
        });
    server_.Register<common::RenewTaskRequest, common::RenewTaskResponse>(
        "TaskServer.RenewTask", [this](const common::RenewTaskRequest& request, common::RenewTaskResponse&) {
          CountAndHold("RenewTask " + request.TaskID);
          return platform::Result<void>{};
        });
    addr_ = testing::ListenOnLoopback(server_);
  }
  ~ScriptedAgent() {
    Release();
    server_.Stop();
  }

  const std::string& addr() const { return addr_; }
  int Calls(const std::string& what) {
    std::lock_guard lock(mu_);
    return calls_[what];
  }
  bool WaitForCalls(const std::string& what, int count) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kFailAfter, [&] { return calls_[what] >= count; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  int Count(const std::string& what) {
    std::lock_guard lock(mu_);
    changed_.notify_all();
    return ++calls_[what];
  }
  void CountAndHold(const std::string& what) {
    std::unique_lock lock(mu_);
    ++calls_[what];
    changed_.notify_all();
    if (held_ > 0) {
      --held_;
      changed_.wait(lock, [this] { return released_; });
    }
  }

  std::mutex mu_;
  std::condition_variable changed_;
  std::map<std::string, int> calls_;
  int held_;
  bool released_ = false;
  std::string addr_;
  platform::rpc::Server server_;  // last: its threads end before what the handlers use goes
};

// The agent's real task service and pool, slowed down: each fetch waits until the test lets
// the agent serve it, as when the agent is in a long pause or its host is starved. Fetches
// are served in the order they came. Its pool holds one task.
class SlowAgent {
 public:
  SlowAgent()
      : pool_(common::TaskManager::NewTaskManager(100, {kUnbounded, kUnbounded, 60}, clock_)),
        service_("token", *pool_),
        server_(std::string(common::TaskRPCPath)) {
    pool_->UpdateMigrationMap({"mig-1"});
    EXPECT_TRUE(pool_->AddTask(task_).ok());
    server_.Register<common::GetTaskRequest, common::GetTaskResponse>(
        "TaskServer.GetTask", [this](const common::GetTaskRequest& request, common::GetTaskResponse& reply,
                                     platform::rpc::CallContext& call) {
          {
            std::unique_lock lock(mu_);
            const int ticket = ++fetches_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return ticket <= served_; });
          }
          auto served = service_.GetTask(request, reply, call);
          std::lock_guard lock(mu_);
          ++answered_;
          changed_.notify_all();
          return served;
        });
    server_.Register("TaskServer.NotifyTask", &service_, &common::TaskServer::NotifyTask);
    server_.Register("TaskServer.RenewTask", &service_, &common::TaskServer::RenewTask);
    addr_ = testing::ListenOnLoopback(server_);
  }
  ~SlowAgent() {
    Serve();
    server_.Stop();
  }

  const std::string& addr() const { return addr_; }
  common::TaskManager& pool() { return *pool_; }
  common::TransferTaskResult TaskResult() const { return pool_->TaskResult(*task_); }
  // Waits until `count` fetches have come.
  bool WaitForFetch(int count = 1) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kFailAfter, [&] { return fetches_ >= count; });
  }
  // Waits until the service has answered `count` fetches; their replies may not be out yet.
  bool WaitForAnswered(int count) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kFailAfter, [&] { return answered_ >= count; });
  }
  // Serves the first `count` fetches, those to come included.
  void Serve(int count = std::numeric_limits<int>::max()) {
    std::lock_guard lock(mu_);
    served_ = count;
    changed_.notify_all();
  }

 private:
  static constexpr int64_t kUnbounded = std::numeric_limits<int64_t>::max();

  fakes::ManualClock clock_{1'700'000'000};
  std::unique_ptr<common::TaskManager> pool_;
  const std::shared_ptr<common::TransferTask> task_ = common::testing::MakeTask("slow.bin");
  common::TaskServer service_;
  std::mutex mu_;
  std::condition_variable changed_;
  int fetches_ = 0;
  int served_ = 0;
  int answered_ = 0;
  std::string addr_;
  platform::rpc::Server server_;  // last: its threads end before what the handlers use goes
};

// The worker's task-service client against the scripted agent. Its connections have no
// thread of their own for deadlines: the test makes their calls overdue. Dials can be made
// to fail, and the pauses between resends are recorded instead of waited out.
class TaskClientTest : public ::testing::Test {
 protected:
  void Start(ScriptedAgent& agent) { Start(agent.addr()); }
  void Start(const std::string& addr) {
    addr_ = addr;
    auto first = Dial();
    ASSERT_TRUE(first.has_value());
    client_ = std::make_unique<MigrationClientImp>([this] { return Dial(); }, WorkerIdentity{"token", "127.0.0.9"},
                                                   *first, [this](std::stop_token, std::chrono::milliseconds pause) {
                                                     std::lock_guard lock(mu_);
                                                     pauses_.push_back(pause);
                                                     return true;
                                                   });
  }

  platform::Result<std::shared_ptr<Client>> Dial() {
    std::lock_guard lock(mu_);
    ++dials_;
    if (failingDials_ > 0) {
      --failingDials_;
      return platform::Fail("dial tcp " + addr_ + ": connection refused");
    }
    platform::rpc::ClientHooks hooks;
    hooks.watch_deadlines = false;
    auto connection = DialTaskService(addr_, std::move(hooks));
    if (connection) connections_.push_back(*connection);
    return connection;
  }

  std::shared_ptr<Client> Connection(size_t n) {
    std::lock_guard lock(mu_);
    return connections_.at(n);
  }
  int dials() {
    std::lock_guard lock(mu_);
    return dials_;
  }
  std::vector<std::chrono::milliseconds> pauses() {
    std::lock_guard lock(mu_);
    return pauses_;
  }
  void FailDials(int n) {
    std::lock_guard lock(mu_);
    failingDials_ = n;
  }

  std::mutex mu_;
  std::string addr_;
  int dials_ = 0;
  int failingDials_ = 0;
  std::vector<std::shared_ptr<Client>> connections_;
  std::vector<std::chrono::milliseconds> pauses_;
  std::unique_ptr<MigrationClientImp> client_;
};

platform::Result<void> Notify(MigrationClient& client, const std::string& taskID) {
  common::CompleteTaskRequest result;
  result.TaskID = taskID;
  common::CompleteTaskResponse reply;
  return client.notifyTask(result, reply);
}

// Lets held calls that failed the test end before their futures wait for them.
struct ReleaseOnExit {
  ScriptedAgent& agent;
  ~ReleaseOnExit() { agent.Release(); }
};

TEST_F(TaskClientTest, ARenewalPastItsDeadlineEndsAloneAndTheOtherCallsKeepTheirAnswers) {
  ScriptedAgent agent(/*held=*/1);
  Start(agent);
  auto renewal = std::async(std::launch::async, [&] { return client_->renewTask(common::MigrationTaskType, "t"); });
  const ReleaseOnExit release{agent};
  ASSERT_TRUE(agent.WaitForCalls("RenewTask t", 1));

  // A fetch answered while the renewal waits; then the renewal's deadline passes.
  ASSERT_EQ(client_->getTask(1).size(), 1u);
  EXPECT_TRUE(Connection(0)->ExpireOverdue(platform::SystemClock().MonotonicNow() + 15s));
  ASSERT_EQ(renewal.wait_for(kFailAfter), std::future_status::ready) << "the renewal still waits";
  const auto renewed = renewal.get();
  ASSERT_FALSE(renewed.has_value());
  EXPECT_TRUE(platform::rpc::NoReply(renewed.error())) << renewed.error().Message();
  EXPECT_EQ(agent.Calls("RenewTask t"), 1) << "the next renewal comes one period later, not at once";

  // The connection carries the next calls.
  ASSERT_EQ(client_->getTask(1).size(), 1u);
  EXPECT_TRUE(client_->renewTask(common::MigrationTaskType, "u").has_value());
  EXPECT_EQ(dials(), 1);
  EXPECT_TRUE(pauses().empty());
}

TEST_F(TaskClientTest, AResultPastItsDeadlineIsSentAgainOnTheSameConnection) {
  ScriptedAgent agent(/*held=*/1);
  Start(agent);
  auto result = std::async(std::launch::async, [&] { return Notify(*client_, "t"); });
  const ReleaseOnExit release{agent};
  ASSERT_TRUE(agent.WaitForCalls("NotifyTask t", 1));
  EXPECT_TRUE(Connection(0)->ExpireOverdue(platform::SystemClock().MonotonicNow() + 15s));
  ASSERT_EQ(result.wait_for(kFailAfter), std::future_status::ready);
  const auto notified = result.get();
  EXPECT_TRUE(notified.has_value()) << notified.error().Message();
  EXPECT_EQ(agent.Calls("NotifyTask t"), 2);
  EXPECT_EQ(dials(), 1);
}

// An agent that answers every result only after 20 s: each send of it past its deadline
// waits longer than the one before, so a send is answered while the result still waits for
// it, instead of being sent again every 15 s for five minutes while the agent has it.
TEST_F(TaskClientTest, AResultTheAgentAnswersLateIsAnsweredOnItsSecondSend) {
  ScriptedAgent agent(/*held=*/2);
  Start(agent);
  auto result = std::async(std::launch::async, [&] { return Notify(*client_, "t"); });
  const ReleaseOnExit release{agent};
  ASSERT_TRUE(agent.WaitForCalls("NotifyTask t", 1));
  const auto firstSent = platform::SystemClock().MonotonicNow();
  EXPECT_TRUE(Connection(0)->ExpireOverdue(firstSent + 15s));
  ASSERT_TRUE(agent.WaitForCalls("NotifyTask t", 2));
  // The second send is 20 s old when the agent's answers come.
  EXPECT_FALSE(Connection(0)->ExpireOverdue(platform::SystemClock().MonotonicNow() + 20s))
      << "the second send was given up";
  agent.Release();
  ASSERT_EQ(result.wait_for(kFailAfter), std::future_status::ready);
  const auto notified = result.get();
  EXPECT_TRUE(notified.has_value()) << notified.error().Message();
  EXPECT_EQ(agent.Calls("NotifyTask t"), 2);
  EXPECT_TRUE(pauses().empty());
}

TEST_F(TaskClientTest, EachCallThatLostItsConnectionIsSentAgainAtOnceOnTheNextOne) {
  ScriptedAgent agent;
  Start(agent);
  Connection(0)->Close();  // as when the agent restarted or the link broke
  const auto fetched = client_->getTask(4);
  ASSERT_EQ(fetched.size(), 1u) << "a fetch after a reconnect brings tasks at once";
  EXPECT_EQ(fetched[0].TaskID, "fetched-1");

  Connection(1)->Close();
  EXPECT_TRUE(client_->renewTask(common::MigrationTaskType, "renewed").has_value());
  EXPECT_EQ(agent.Calls("RenewTask renewed"), 1);

  // Results of many transfers that lost the same connection share one new connection.
  Connection(2)->Close();
  std::vector<std::future<platform::Result<void>>> results;
  for (int i = 0; i < 8; ++i) {
    results.push_back(std::async(std::launch::async, [&, i] { return Notify(*client_, "done-" + std::to_string(i)); }));
  }
  for (int i = 0; i < 8; ++i) {
    EXPECT_TRUE(results[i].get().has_value());
    EXPECT_EQ(agent.Calls("NotifyTask done-" + std::to_string(i)), 1);
  }
  EXPECT_EQ(dials(), 4);
  EXPECT_TRUE(pauses().empty());
}

// The agent leases a fetch's tasks before its reply goes out, so a fetch that stopped waiting
// for a slow reply would leave them to wait out their leases, each then counting a retry.
TEST_F(TaskClientTest, AFetchTheAgentAnswersAfterAMinuteBringsTheTasksItLeased) {
  SlowAgent agent;
  Start(agent.addr());
  auto fetch = std::async(std::launch::async, [&] { return client_->getTask(4); });
  ASSERT_TRUE(agent.WaitForFetch());
  const auto fetchSeen = platform::SystemClock().MonotonicNow();
  // The agent still answers the other calls, so the connection lives; a minute passes.
  EXPECT_FALSE(client_->renewTask(common::MigrationTaskType, "not-held").has_value());
  EXPECT_FALSE(Connection(0)->ExpireOverdue(fetchSeen + 60s)) << "the fetch was given up";
  agent.Serve();
  ASSERT_EQ(fetch.wait_for(kFailAfter), std::future_status::ready);
  const std::vector<common::TaskInfo> fetched = fetch.get();
  ASSERT_EQ(fetched.size(), 1u);

  // The lease is this worker's to renew and report.
  EXPECT_TRUE(client_->renewTask(common::MigrationTaskType, fetched[0].TaskID).has_value());
  common::CompleteTaskRequest result;
  result.TaskID = fetched[0].TaskID;
  common::CompleteTaskResponse reply;
  ASSERT_TRUE(client_->notifyTask(result, reply).has_value());
  const common::TransferTaskResult counted = agent.TaskResult();
  EXPECT_TRUE(counted.Succeeded);
  EXPECT_EQ(counted.CurRetryTime, 0);
  EXPECT_EQ(dials(), 1);
}

// An agent silent for longer than the worker waits (the whole process held up) has its
// connection given up; once it goes on, the fetch it then answers on that connection leases
// nothing, and its tasks go to the fetch sent again on the new connection.
TEST_F(TaskClientTest, AFetchAnsweredOnAConnectionGivenUpLeavesItsTasksToTheNextFetch) {
  SlowAgent agent;
  Start(agent.addr());
  auto fetch = std::async(std::launch::async, [&] { return client_->getTask(4); });
  ASSERT_TRUE(agent.WaitForFetch(1));
  EXPECT_TRUE(Connection(0)->ExpireOverdue(platform::SystemClock().MonotonicNow() + 61s)) << "the connection was kept";
  ASSERT_TRUE(agent.WaitForFetch(2)) << "the fetch was not sent again";

  // The agent goes on with the fetch of the connection given up first.
  agent.Serve(1);
  ASSERT_TRUE(agent.WaitForAnswered(1));
  const std::string queued = "task queue len is 1, online tasks len is 0, and the online task max num is 100";
  const auto deadline = std::chrono::steady_clock::now() + kFailAfter;
  while (agent.pool().GetTaskPoolInfo() != queued && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(agent.pool().GetTaskPoolInfo(), queued) << "the task stays leased to a reply nobody reads";
  agent.Serve();
  ASSERT_EQ(fetch.wait_for(kFailAfter), std::future_status::ready);
  const std::vector<common::TaskInfo> fetched = fetch.get();
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_TRUE(client_->renewTask(common::MigrationTaskType, fetched[0].TaskID).has_value());
  EXPECT_EQ(agent.TaskResult().CurRetryTime, 0);
  EXPECT_EQ(dials(), 2);
}

struct UnreachableCase {
  const char* name;
  int failingDials;
  std::function<bool(MigrationClient&)> call;  // whether it succeeded
  int dials;                                  // besides the first connection
  std::vector<std::chrono::milliseconds> pauses;
  friend void PrintTo(const UnreachableCase& c, std::ostream* os) { *os << c.name; }
};

class UnreachableAgentTest : public TaskClientTest, public ::testing::WithParamInterface<UnreachableCase> {};

TEST_P(UnreachableAgentTest, OnlyAResultKeepsBeingSentWhileNoConnectionCanBeHad) {
  const UnreachableCase& c = GetParam();
  ScriptedAgent agent;
  Start(agent);
  Connection(0)->Close();
  FailDials(c.failingDials);
  EXPECT_EQ(c.call(*client_), c.dials > c.failingDials);
  EXPECT_EQ(dials() - 1, c.dials);
  EXPECT_EQ(pauses(), c.pauses);
}

// Pauses of 1, 2, 4, 8 and 16 s and 30 s from then on: about five minutes for a result.
std::vector<std::chrono::milliseconds> ResultPauses(int n) {
  std::vector<std::chrono::milliseconds> pauses{1s, 2s, 4s, 8s, 16s};
  pauses.resize(std::min<size_t>(n, pauses.size()));
  while (static_cast<int>(pauses.size()) < n) pauses.push_back(30s);
  return pauses;
}

INSTANTIATE_TEST_SUITE_P(
    Calls, UnreachableAgentTest,
    ::testing::Values(
        UnreachableCase{"FetchTriesOneDial", 1000, [](MigrationClient& c) { return !c.getTask(1).empty(); }, 1, {}},
        UnreachableCase{"RenewalTriesOneDial", 1000,
                        [](MigrationClient& c) { return c.renewTask(common::MigrationTaskType, "t").has_value(); }, 1,
                        {}},
        UnreachableCase{"ResultArrivesOnceADialSucceeds", 3,
                        [](MigrationClient& c) { return Notify(c, "t").has_value(); }, 4, ResultPauses(3)},
        UnreachableCase{"ResultGivenUpAfterFiveMinutes", 1000,
                        [](MigrationClient& c) { return Notify(c, "t").has_value(); }, 15, ResultPauses(14)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace worker
