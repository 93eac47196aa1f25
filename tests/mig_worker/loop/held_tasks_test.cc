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
  HeldTasks held(agent, 1ms, "127.0.0.9");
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
  HeldTasks held(agent, 1h, "127.0.0.9");
  std::vector<HeldTasks::Handle> handles = held.Add(Tasks({"reporting", "running", "queued"}));
  ASSERT_TRUE(handles[0].TakeReport());
  const std::shared_ptr<TransferControl> running = handles[1].control();

  EXPECT_EQ(held.HandBackAll("stopping, resend to task service", 10s), 2u);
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

}  // namespace
}  // namespace worker
