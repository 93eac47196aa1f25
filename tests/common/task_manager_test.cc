#include "common/task_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <thread>

#include "common/task_buffer.h"
#include "common/task_ledger.h"
#include "task_fixture.h"
#include "tests/fakes/clock/manual_clock.h"

namespace common {
namespace {

using testing::MakeTask;
constexpr int64_t kStart = 1'700'000'000;
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr QuotaCfg kUnlimited{kMax, kMax, 60};

class TaskManagerTest : public ::testing::Test {
 protected:
  std::unique_ptr<TaskManager> Make(int online_limit, QuotaCfg quota = kUnlimited) {
    ::testing::internal::CaptureStdout();
    auto manager = TaskManager::NewTaskManager(online_limit, quota, clock_);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "type 0 max task num: " + std::to_string(2 * online_limit) + "\n");
    manager->UpdateMigrationMap({"mig-1"});
    return manager;
  }
  // A worker's fetch: the names of the objects handed out; their transfer ids are kept for
  // the results and renewals that follow.
  std::vector<std::string> Hand(TaskManager& pool, int64_t max) {
    std::vector<std::string> names;
    for (const auto& t : pool.GetTask(max)) {
      names.push_back(t.SrcObjectName);
      ids_[t.SrcObjectName] = t.TaskID;
    }
    return names;
  }
  // The transfer id of the object's latest hand-out; an object never handed out is named by
  // its name, which is no transfer id.
  std::string IdOf(const std::string& name) const {
    const auto found = ids_.find(name);
    return found == ids_.end() ? name : found->second;
  }
  CompleteTaskRequest Result(const std::string& name, int32_t code, std::string err = "", int64_t size = 0) const {
    return CompleteTaskRequest{0, IdOf(name), code, std::move(err), "10.1.1.1", size};
  }

  fakes::ManualClock clock_{kStart};
  std::map<std::string, std::string> ids_;
};

TEST_F(TaskManagerTest, OnlineLimitAdmitsAtTheLimitAndRefusesAbove) {
  auto pool = Make(2);
  for (const char* id : {"a", "b", "c", "d"}) ASSERT_TRUE(pool->AddTask(MakeTask(id)).ok());
  ASSERT_EQ(Hand(*pool, 2).size(), 2u);
  EXPECT_TRUE(pool->AddTask(MakeTask("e")).ok());  // exactly two online
  ASSERT_EQ(Hand(*pool, 1).size(), 1u);           // hand-out ignores the limit
  EXPECT_EQ(pool->AddTask(MakeTask("f")),
            (CodedResult{CodeTaskPoolFull, "task poll full, online tasks num: 3, max task num: 2"}));
  EXPECT_EQ(pool->GetTaskPoolInfo(), "task queue len is 2, online tasks len is 3, and the online task max num is 2");
}

TEST_F(TaskManagerTest, QueueLimitRefusesAfterFlowControlCharged) {
  auto pool = Make(1, {4, kMax, 60});
  for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(pool->AddTask(MakeTask(id)).ok());
  EXPECT_EQ(pool->AddTask(MakeTask("d")), (CodedResult{CodeTaskPoolFull, "task pool queue size is bigger than 2"}));
  // Empty the pool: the refused task still used the window's fourth slot.
  Hand(*pool, 3);
  for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(pool->CompleteTask(Result(id, 0)).ok());
  pool->DoCheck();
  EXPECT_EQ(pool->GetTaskPoolInfo(), "task queue len is 0, online tasks len is 0, and the online task max num is 1");
  EXPECT_EQ(pool->AddTask(MakeTask("e")), (CodedResult{CodeTaskQuotaReached, "task qps reach quota"}));
}

TEST_F(TaskManagerTest, RefusedTasksStayOutOfTheQueue) {
  auto pool = Make(10, {1, kMax, 60});
  ASSERT_TRUE(pool->AddTask(MakeTask("a")).ok());
  EXPECT_EQ(pool->AddTask(MakeTask("b")).code, CodeTaskQuotaReached);
  auto bad_type = MakeTask("c");
  bad_type->MutablePrototype().Type = 1;
  EXPECT_EQ(pool->AddTask(bad_type), (CodedResult{CodeInvalidTaskType, "task type 1 invalid in add task"}));
  bad_type->MutablePrototype().Type = -1;
  EXPECT_EQ(pool->AddTask(bad_type).code, CodeInvalidTaskType);
  EXPECT_EQ(Hand(*pool, 10), std::vector<std::string>{"a"});
}

TEST_F(TaskManagerTest, HandOutSkipsAndFailsTasksOfStoppedMigrations) {
  auto pool = Make(10);
  std::vector<std::shared_ptr<TransferTask>> tasks;
  for (const char* id : {"1", "2", "3", "4", "5"}) {
    tasks.push_back(MakeTask(id, std::string(id) == "2" ? "mig-stopped" : "mig-1"));
    ASSERT_TRUE(pool->AddTask(tasks.back()).ok());
  }
  EXPECT_TRUE(pool->GetTask(0).empty());
  EXPECT_TRUE(pool->GetTask(-1).empty());
  EXPECT_EQ(Hand(*pool, 3), (std::vector<std::string>{"1", "3", "4"}));
  const TransferTaskResult stopped = pool->TaskResult(*tasks[1]);
  EXPECT_TRUE(stopped.Finished());
  EXPECT_FALSE(stopped.Success());
  EXPECT_EQ(stopped.CurRetryTime, stopped.MaxRetryTime);
  EXPECT_EQ(stopped.ErrorInfo, "the migrate task has been deleted");
  EXPECT_EQ(tasks[0]->Status, TaskStatusRunning);
  EXPECT_EQ(tasks[0]->TaskSendtime, kStart);
  EXPECT_EQ(Hand(*pool, 3), std::vector<std::string>{"5"});
}

TEST_F(TaskManagerTest, LeaseExpiresStrictlyAfterItsLengthAndRequeuesAtTheFront) {
  auto pool = Make(10);
  auto task = MakeTask("lease", "mig-1", 1, 2);
  ASSERT_TRUE(pool->AddTask(task).ok());
  ASSERT_EQ(Hand(*pool, 1).size(), 1u);
  ASSERT_TRUE(pool->AddTask(MakeTask("waiting")).ok());

  clock_.Advance(30);
  pool->DoCheck();
  EXPECT_EQ(task->Status, TaskStatusRunning);
  clock_.Advance(1);
  pool->DoCheck();
  EXPECT_EQ(task->Status, TaskStatusReady);
  EXPECT_EQ(task->CurRetryTime, 1);
  clock_.AdvanceMillis(249);  // the back-off of a first retry
  pool->DoCheck();
  EXPECT_EQ(pool->GetTaskPoolInfo(), "task queue len is 1, online tasks len is 1, and the online task max num is 10");
  clock_.AdvanceMillis(1);
  pool->DoCheck();

  ASSERT_EQ(Hand(*pool, 1), std::vector<std::string>{"lease"});
  EXPECT_EQ(task->TaskSendtime, kStart);  // first hand-out kept
  EXPECT_EQ(task->TaskLastestSendTime, kStart + 31);
  clock_.Advance(31);
  pool->DoCheck();
  const TransferTaskResult result = pool->TaskResult(*task);
  EXPECT_TRUE(result.Finished());
  EXPECT_FALSE(result.Success());
  EXPECT_EQ(result.CurRetryTime, 2);
  EXPECT_EQ(result.ErrorInfo, "the migrate task has expired");
  EXPECT_EQ(Hand(*pool, 5), std::vector<std::string>{"waiting"});
}

TEST_F(TaskManagerTest, RenewalMovesTheLease) {
  auto pool = Make(10);
  auto task = MakeTask("renewed");
  ASSERT_TRUE(pool->AddTask(task).ok());
  Hand(*pool, 1);
  clock_.Advance(20);
  EXPECT_TRUE(pool->RenewTask(0, IdOf("renewed")).ok());
  clock_.Advance(30);
  pool->DoCheck();
  EXPECT_EQ(task->Status, TaskStatusRunning);
  EXPECT_EQ(task->CurRetryTime, 0);
  clock_.Advance(1);
  pool->DoCheck();
  EXPECT_EQ(task->CurRetryTime, 1);
}

TEST_F(TaskManagerTest, LeasesAgeOnTheMonotonicClockWhateverTheWallClockDoes) {
  auto pool = Make(10);
  auto task = MakeTask("stepped");
  ASSERT_TRUE(pool->AddTask(task).ok());
  Hand(*pool, 1);
  // The wall clock set an hour forward expires nothing; set back, it extends nothing.
  clock_.Set(kStart + 3600);
  pool->DoCheck();
  EXPECT_EQ(task->Status, TaskStatusRunning);
  EXPECT_EQ(task->CurRetryTime, 0);
  EXPECT_TRUE(pool->RenewTask(0, IdOf("stepped")).ok());
  EXPECT_EQ(task->TaskLastestSendTime, kStart + 3600);  // records keep wall times
  clock_.Set(kStart - 3600);
  clock_.Advance(31);
  pool->DoCheck();
  EXPECT_EQ(task->Status, TaskStatusReady);
  EXPECT_EQ(task->CurRetryTime, 1);
}

TEST_F(TaskManagerTest, WorkerResults) {
  auto pool = Make(10);
  auto failing = MakeTask("failing", "mig-1", 1, 3);
  auto archived = MakeTask("archived", "mig-1", 1, 1);
  auto no_retries = MakeTask("no-retries", "mig-1", 1, 0);
  for (const auto& t : {failing, archived, no_retries}) ASSERT_TRUE(pool->AddTask(t).ok());

  for (int round = 1; round <= 3; ++round) {
    ASSERT_EQ(Hand(*pool, 3).size(), round == 1 ? 3u : 2u);
    EXPECT_TRUE(pool->CompleteTask(Result("failing", -1, "source read failed #" + std::to_string(round))).ok());
    EXPECT_TRUE(pool->CompleteTask(Result("archived", 19)).ok());
    if (round == 1) {
      EXPECT_TRUE(pool->CompleteTask(Result("no-retries", 0)).ok());
    }
    clock_.Advance(1);  // past the back-off of the failure
    pool->DoCheck();
  }
  const TransferTaskResult failed = pool->TaskResult(*failing);
  EXPECT_TRUE(failed.Finished());
  EXPECT_FALSE(failed.Success());
  EXPECT_EQ(failed.CurRetryTime, 3);
  EXPECT_EQ(failed.ErrorInfo, "source read failed #3");

  // Code 19 counts no retry however often it comes.
  EXPECT_EQ(archived->Status, TaskStatusReady);
  EXPECT_EQ(archived->CurRetryTime, 0);

  // Done by the worker is a success even with a retry limit of 0.
  const TransferTaskResult done = pool->TaskResult(*no_retries);
  EXPECT_TRUE(done.Success());
  EXPECT_EQ(done.ErrorInfo, "");
  EXPECT_EQ(pool->GetTaskPoolInfo(), "task queue len is 1, online tasks len is 0, and the online task max num is 10");
}

// A success frees its online place as its result arrives; a failure, even a final one, keeps
// it until the check pass.
TEST_F(TaskManagerTest, ASuccessLeavesTheOnlineMapWithItsResult) {
  auto pool = Make(1);
  auto done = MakeTask("done", "mig-1", 1, 1);
  auto failed = MakeTask("failed", "mig-1", 1, 1);
  for (const auto& t : {done, failed, MakeTask("waiting")}) ASSERT_TRUE(pool->AddTask(t).ok());
  ASSERT_EQ(Hand(*pool, 2).size(), 2u);
  EXPECT_EQ(pool->AddTask(MakeTask("refused")).code, CodeTaskPoolFull);

  EXPECT_TRUE(pool->CompleteTask(Result("done", 0)).ok());
  EXPECT_TRUE(pool->TaskResult(*done).Success());
  EXPECT_TRUE(pool->AddTask(MakeTask("admitted")).ok());
  // The same result sent again, its answer lost on the way, is answered as taken.
  EXPECT_EQ(pool->CompleteTask(Result("done", 0)), CodedResult{});
  EXPECT_EQ(pool->RenewTask(0, IdOf("done")).code, CodeInvalidTaskID);

  EXPECT_TRUE(pool->CompleteTask(Result("failed", -1, "boom")).ok());
  EXPECT_TRUE(pool->TaskResult(*failed).Finished());
  EXPECT_EQ(pool->GetTaskPoolInfo(), "task queue len is 2, online tasks len is 1, and the online task max num is 1");
  pool->DoCheck();
  EXPECT_EQ(pool->GetTaskPoolInfo(), "task queue len is 2, online tasks len is 0, and the online task max num is 1");
  EXPECT_EQ(pool->CompleteTask(Result("failed", -1, "boom")), CodedResult{});
  EXPECT_EQ(pool->TaskResult(*failed).CurRetryTime, 1);
  EXPECT_TRUE(pool->TaskResult(*done).Success());
}

TEST(TakenHandOutsTest, RemembersEachResultForItsTimeWithinItsCapacity) {
  // Hand-outs whose UUIDs share their table homes, so that forgetting one moves the others of
  // its run; each has a transfer id of its own.
  auto key = [](int n) {
    std::array<uint8_t, 16> bytes{};
    bytes[0] = static_cast<uint8_t>(7 + n % 2);
    bytes[15] = static_cast<uint8_t>(n);
    return TakenHandOuts::KeyOf(uuid::UUID(bytes), "_b_o_1_" + std::to_string(n));
  };
  TakenHandOuts taken(4);
  for (int n : {1, 2, 3}) taken.Add(key(n), n == 2 ? -1 : 0, 0, 100 * n);
  taken.Add(key(4), 0, 150, 400);  // 1 is due
  EXPECT_FALSE(taken.Contains(key(1), 0));
  EXPECT_TRUE(taken.Contains(key(2), -1));
  EXPECT_FALSE(taken.Contains(key(2), 0)) << "another result of a hand-out whose result was taken";
  for (int n : {3, 4}) EXPECT_TRUE(taken.Contains(key(n), 0)) << n;
  for (int n : {5, 6}) taken.Add(key(n), 0, 150, 500);  // over capacity: 2 goes before its time
  EXPECT_FALSE(taken.Contains(key(2), -1));
  for (int n : {3, 4, 5, 6}) EXPECT_TRUE(taken.Contains(key(n), 0)) << n;
  EXPECT_EQ(taken.size(), 4u);

  // Grown as needed, it keeps what it held.
  TakenHandOuts many(5000);
  for (int n = 0; n < 3000; ++n) {
    std::array<uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), &n, sizeof n);
    many.Add(TakenHandOuts::KeyOf(uuid::UUID(bytes), std::to_string(n)), 0, 0, 1);
  }
  int held = 0;
  for (int n = 0; n < 3000; ++n) {
    std::array<uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), &n, sizeof n);
    held += many.Contains(TakenHandOuts::KeyOf(uuid::UUID(bytes), std::to_string(n)), 0) ? 1 : 0;
  }
  EXPECT_EQ(held, 3000);

  TakenHandOuts none(0);
  none.Add(key(1), 0, 0, 100);
  EXPECT_FALSE(none.Contains(key(1), 0));
}

TEST_F(TaskManagerTest, UrlSourcesTakeTheReportedSize) {
  auto pool = Make(10);
  auto url = MakeTask("url", "mig-1", 0, 1);
  url->MutablePrototype().SrcType = MigrateFromHTTPToYOT;
  auto listed = MakeTask("listed", "mig-1", 7, 1);
  ASSERT_TRUE(pool->AddTask(url).ok());
  ASSERT_TRUE(pool->AddTask(listed).ok());
  Hand(*pool, 2);
  EXPECT_TRUE(pool->CompleteTask(Result("url", -1, "boom", 4096)).ok());
  EXPECT_TRUE(pool->CompleteTask(Result("listed", 0, "", 4096)).ok());
  EXPECT_EQ(pool->TaskResult(*url).ObjectSize, 4096);
  EXPECT_EQ(pool->TaskResult(*listed).ObjectSize, 7);
}

TEST_F(TaskManagerTest, UnknownIdsAndTypesAreRefused) {
  auto pool = Make(10);
  auto task = MakeTask("known");
  ASSERT_TRUE(pool->AddTask(task).ok());
  EXPECT_EQ(pool->CompleteTask(Result("known", 0)),
            (CodedResult{CodeInvalidTaskID, "tranfer_id: known not found in online task from client: 10.1.1.1"}));
  EXPECT_EQ(pool->RenewTask(0, "known"), (CodedResult{CodeInvalidTaskID, "tranfer_id known not found in online task"}));
  Hand(*pool, 1);
  const std::string id = IdOf("known");
  CompleteTaskRequest wrong_type = Result("known", 0);
  wrong_type.TaskType = 1;
  EXPECT_EQ(pool->CompleteTask(wrong_type),
            (CodedResult{CodeInvalidTaskType, "tranfer_id: " + id + " type: 1 invalid in complete task from client: 10.1.1.1"}));
  EXPECT_EQ(pool->RenewTask(1, id), (CodedResult{CodeInvalidTaskType, "task type 1 invalid in renew task"}));
  // Only the whole transfer id names a hand-out, not its UUID behind another prefix.
  for (const std::string& near : {"_x" + id.substr(id.size() - 37), id.substr(1), id + "0", id.substr(0, id.size() - 1)}) {
    EXPECT_EQ(pool->RenewTask(0, near).code, CodeInvalidTaskID) << near;
    EXPECT_EQ(pool->CompleteTask({0, near, 0, "", "10.1.1.1", 0}).code, CodeInvalidTaskID) << near;
  }
  EXPECT_EQ(task->Status, TaskStatusRunning);
}

// Each hand-out has an id of its own and takes one result: a result or renewal that comes
// late, from a hand-out whose task went out again or that already reported, changes nothing.
TEST_F(TaskManagerTest, LateAndRepeatedResultsChangeNothing) {
  auto pool = Make(10);
  auto slow = MakeTask("slow", "mig-1", 1, 2);
  auto twice = MakeTask("twice", "mig-1", 1, 3);
  ASSERT_TRUE(pool->AddTask(slow).ok());
  ASSERT_TRUE(pool->AddTask(twice).ok());
  ASSERT_EQ(Hand(*pool, 2).size(), 2u);
  const std::string first = IdOf("slow");

  // A failure reported twice for one hand-out counts one retry.
  EXPECT_TRUE(pool->CompleteTask(Result("twice", -1, "once")).ok());
  EXPECT_TRUE(pool->CompleteTask(Result("twice", -1, "again")).ok());
  EXPECT_EQ(twice->CurRetryTime, 1);

  clock_.Advance(31);
  pool->DoCheck();  // the lease of "slow" ran out: one retry, back in the queue after its back-off
  clock_.AdvanceMillis(250);
  pool->DoCheck();
  EXPECT_EQ(pool->RenewTask(0, first).code, CodeInvalidTaskID);
  // Taken from the lapsed hand-out, it adds nothing to the retry of the lapse.
  EXPECT_EQ(pool->CompleteTask(Result("slow", 19)), CodedResult{});
  std::vector<std::string> again = Hand(*pool, 2);  // re-queued in one pass: in no fixed order
  std::sort(again.begin(), again.end());
  ASSERT_EQ(again, (std::vector<std::string>{"slow", "twice"}));
  const std::string second = IdOf("slow");
  EXPECT_NE(second, first);
  // A late failure of the first hand-out would count a second retry and send the task out a
  // third time beside the second.
  EXPECT_EQ(pool->CompleteTask({0, first, -1, "late", "10.1.1.1", 0}).code, CodeInvalidTaskID);
  EXPECT_EQ(slow->Status, TaskStatusRunning);
  EXPECT_EQ(slow->CurRetryTime, 1);

  // The second hand-out fails for good; neither another result of it nor a late success of
  // the first brings it back or counts it done.
  EXPECT_TRUE(pool->CompleteTask(Result("slow", -1, "read failed")).ok());
  EXPECT_EQ(pool->CompleteTask(Result("slow", 19)).code, CodeInvalidTaskID);
  EXPECT_EQ(pool->CompleteTask({0, first, 0, "", "10.1.1.1", 0}).code, CodeInvalidTaskID);
  pool->DoCheck();
  EXPECT_TRUE(Hand(*pool, 10).empty());
  const TransferTaskResult result = pool->TaskResult(*slow);
  EXPECT_TRUE(result.Finished());
  EXPECT_FALSE(result.Success());
  EXPECT_EQ(result.CurRetryTime, 2);
  EXPECT_EQ(result.ErrorInfo, "read failed");
}

// A lease that ran out leaves its hand-out open for one result until the task goes out
// again, as its worker may have stored the object all the same: a success counts the task
// done, once, and it never goes out again; a failure or a "send again later" was counted as
// the lapse already. Once the task is out again, that hand-out changes nothing.
TEST_F(TaskManagerTest, AResultOfALapsedLeaseCountsUntilTheTaskGoesOutAgain) {
  auto pool = Make(10);
  struct Case {
    const char* name;
    int32_t code;
    bool queued;  // back in the queue when the result comes, else still in its back-off
  } cases[] = {
      {"stored in its back-off", 0, false}, {"stored in the queue", 0, true},
      {"failed in its back-off", -1, false}, {"failed in the queue", -1, true},
      {"later in its back-off", 19, false},
  };
  std::map<std::string, std::shared_ptr<TransferTask>> tasks;
  for (const Case& c : cases) {
    tasks[c.name] = MakeTask(c.name, "mig-1", 1, 3);
    ASSERT_TRUE(pool->AddTask(tasks[c.name]).ok());
  }
  ASSERT_EQ(Hand(*pool, 10).size(), std::size(cases));
  std::map<std::string, std::string> lapsed;
  for (const Case& c : cases) lapsed[c.name] = IdOf(c.name);
  clock_.Advance(31);
  pool->DoCheck();
  const auto report = [&](bool queued) {
    for (const Case& c : cases) {
      if (c.queued != queued) continue;
      EXPECT_EQ(pool->CompleteTask(Result(c.name, c.code)), CodedResult{}) << c.name;
      EXPECT_EQ(pool->CompleteTask(Result(c.name, c.code)), CodedResult{}) << c.name << ": sent again";
    }
  };
  report(false);
  clock_.AdvanceMillis(250);
  pool->DoCheck();
  EXPECT_EQ(pool->GetTaskPoolInfo(), "task queue len is 4, online tasks len is 0, and the online task max num is 10");
  report(true);

  std::vector<std::string> again = Hand(*pool, 10);
  std::sort(again.begin(), again.end());
  EXPECT_EQ(again, (std::vector<std::string>{"failed in its back-off", "failed in the queue", "later in its back-off"}));
  for (const Case& c : cases) {
    const TransferTaskResult result = pool->TaskResult(*tasks[c.name]);
    EXPECT_EQ(result.Success(), c.code == 0) << c.name;
    EXPECT_EQ(result.CurRetryTime, 1) << c.name << ": the lapse alone counts";
  }
  // The late hand-out's success must not end the hand-out that runs now.
  for (const char* name : {"failed in its back-off", "failed in the queue"}) {
    EXPECT_EQ(pool->CompleteTask({0, lapsed[name], 0, "", "10.1.1.1", 0}).code, CodeInvalidTaskID) << name;
    EXPECT_EQ(tasks[name]->Status, TaskStatusRunning) << name;
  }
  pool->DoCheck();
  EXPECT_EQ(pool->GetTaskPoolInfo(), "task queue len is 0, online tasks len is 3, and the online task max num is 10");
}

// Only a running lease renews: a renewal answered "renewed" for a hand-out whose lease ran out
// or whose result came would leave its worker copying an object that goes out again.
TEST_F(TaskManagerTest, ARenewalOfAHandOutThatIsNotRunningIsRefused) {
  auto pool = Make(10);
  ASSERT_TRUE(pool->AddTask(MakeTask("lapsed")).ok());
  Hand(*pool, 1);
  clock_.Advance(31);
  pool->DoCheck();
  const std::pair<const char*, int32_t> results[] = {{"failed", -1}, {"later", 19}, {"failed for good", -1}};
  for (const auto& [name, code] : results) {
    ASSERT_TRUE(pool->AddTask(MakeTask(name, "mig-1", 1, std::string(name) == "failed for good" ? 1 : 3)).ok());
  }
  Hand(*pool, 10);
  for (const auto& [name, code] : results) ASSERT_TRUE(pool->CompleteTask(Result(name, code)).ok()) << name;
  EXPECT_EQ(pool->GetTaskPoolInfo(), "task queue len is 0, online tasks len is 4, and the online task max num is 10");
  for (const char* name : {"lapsed", "failed", "later", "failed for good"}) {
    EXPECT_EQ(pool->RenewTask(0, IdOf(name)),
              (CodedResult{CodeInvalidTaskID, "tranfer_id " + IdOf(name) + " not found in online task"}))
        << name;
  }
}

// A result sent again, its answer lost on the way, is answered as taken; another result under
// that hand-out, or another transfer id with its UUID, is not.
TEST_F(TaskManagerTest, OnlyAResendOfTheTakenResultIsAnsweredAsTaken) {
  auto pool = Make(10);
  auto done = MakeTask("done");
  auto failed = MakeTask("failed");
  for (const auto& t : {done, failed}) ASSERT_TRUE(pool->AddTask(t).ok());
  Hand(*pool, 2);
  ASSERT_TRUE(pool->CompleteTask(Result("done", 0)).ok());
  ASSERT_TRUE(pool->CompleteTask(Result("failed", -1, "boom")).ok());
  for (const char* name : {"done", "failed"}) {
    const std::string id = IdOf(name);
    const int32_t taken = std::string(name) == "done" ? 0 : -1;
    EXPECT_EQ(pool->CompleteTask(Result(name, taken, "boom")), CodedResult{}) << name;
    for (int32_t other : {0, -1, 19}) {
      if (other == taken) continue;
      EXPECT_EQ(pool->CompleteTask(Result(name, other)).code, CodeInvalidTaskID) << name << " " << other;
    }
    std::string near = id;
    near[1] ^= 1;
    for (const std::string& forged : {"_x" + id, near, "x" + id.substr(id.size() - 36)}) {
      EXPECT_EQ(pool->CompleteTask({0, forged, taken, "", "10.1.1.1", 0}).code, CodeInvalidTaskID) << forged;
    }
  }
  EXPECT_TRUE(pool->TaskResult(*done).Success());
  EXPECT_EQ(failed->Status, TaskStatusReady);
  EXPECT_EQ(failed->CurRetryTime, 1);
}

// A worker sends a result again for minutes after its answer went missing: however many
// results the fleet reports meanwhile, it is answered as taken.
TEST_F(TaskManagerTest, TakenResultsAreRememberedForTheirTimeWhateverTheirNumber) {
  constexpr int kResults = 40'000;  // 18 s of a fleet reporting 2,200 a second
  auto pool = Make(kResults);
  const auto prototype = std::make_shared<TaskPrototype>(MakeTask("")->Prototype());
  for (int i = 0; i < kResults; ++i) {
    auto task = std::make_shared<TransferTask>(prototype);
    task->SrcObjectName = std::to_string(i);
    ASSERT_TRUE(pool->AddTask(task).ok());
  }
  const std::vector<TaskInfo> handed = pool->GetTask(kResults);
  ASSERT_EQ(handed.size(), size_t{kResults});
  for (size_t i = 0; i < handed.size(); ++i) {
    ASSERT_TRUE(pool->CompleteTask({0, handed[i].TaskID, 0, "", "10.1.1.1", 0}).ok());
    if (i % 22 == 21) clock_.AdvanceMillis(10);
  }
  EXPECT_EQ(pool->CompleteTask({0, handed.front().TaskID, 0, "", "10.1.1.1", 0}), CodedResult{});
}

// Tasks made from a migration's buffer, admitted as the dispatch admits them.
class LedgerTest : public TaskManagerTest {
 protected:
  std::shared_ptr<TransferTask> Admit(TaskManager& pool, TransferTaskBuffer& buffer, const std::string& name,
                                      int64_t offset, std::string migration = "mig-1", int32_t max_retry = 1) {
    auto task = MakeTask(name, std::move(migration), offset * 10, max_retry);
    task->Offset = offset;
    std::lock_guard lock(buffer.Mu);
    EXPECT_TRUE(buffer.Add(task).has_value());
    EXPECT_TRUE(pool.AddTask(task).ok());
    buffer.LocalTaskBuffer.pop_front();
    return task;
  }
};

TEST_F(LedgerTest, TheLedgerKeepsWhatTheReportNeedsInGenerationOrderAndNoTaskRecord) {
  auto pool = Make(10);
  TransferTaskBuffer buffer;
  buffer.LocalBufferTaskSize = 10;
  std::vector<std::weak_ptr<TransferTask>> ended;
  for (const auto& [name, offset] : std::vector<std::pair<std::string, int64_t>>{{"done", 1}, {"failed", 2}, {"expired", 3}}) {
    ended.push_back(Admit(*pool, buffer, name, offset));
  }
  ended.push_back(Admit(*pool, buffer, "deleted", 4, "mig-stopped"));
  auto running = Admit(*pool, buffer, "running", 5);
  ASSERT_EQ(Hand(*pool, 10), (std::vector<std::string>{"done", "failed", "expired", "running"}));
  ASSERT_TRUE(pool->CompleteTask(Result("done", 0)).ok());
  ASSERT_TRUE(pool->CompleteTask(Result("failed", -1, "boom")).ok());
  clock_.Advance(20);
  ASSERT_TRUE(pool->RenewTask(0, IdOf("running")).ok());
  clock_.Advance(11);
  pool->DoCheck();

  struct Expected {
    bool succeeded;
    int64_t offset;
    const char* name;
    const char* error;
  };
  TaskLedger& ledger = *buffer.HasDoneTask;
  for (const Expected& e : {Expected{true, 1, "", ""}, Expected{false, 2, "failed", "boom"},
                            Expected{false, 3, "expired", "the migrate task has expired"},
                            Expected{false, 4, "deleted", "the migrate task has been deleted"}}) {
    const std::optional<TaskOutcome> outcome = ledger.PopEnded();
    ASSERT_TRUE(outcome.has_value()) << e.offset;
    EXPECT_EQ(outcome->Succeeded, e.succeeded);
    EXPECT_EQ(outcome->Offset, e.offset);
    EXPECT_EQ(outcome->ObjectSize, e.offset * 10);
    EXPECT_EQ(outcome->SrcObjectName, e.name);  // a success keeps no name
    EXPECT_EQ(outcome->ErrorInfo, e.error);
  }
  // The running task holds back what comes after it, and keeps its own record alive.
  EXPECT_FALSE(ledger.PopEnded().has_value());
  EXPECT_EQ(ledger.size(), 1u);
  for (const auto& task : ended) EXPECT_TRUE(task.expired());
  ASSERT_TRUE(pool->CompleteTask(Result("running", 0)).ok());
  EXPECT_EQ(ledger.PopEnded()->Offset, 5);
  EXPECT_TRUE(ledger.empty());
}

// A migration record that is dropped or rebuilt takes its tasks with it: the waiting ones are
// never handed out, the handed-out ones are dropped at the end of their lease, and nothing
// they report counts.
TEST_F(LedgerTest, TasksOfARetiredRecordAreNeverHandedOutAgainAndCountNowhere) {
  auto pool = Make(10);
  TransferTaskBuffer old_record;
  old_record.LocalBufferTaskSize = 10;
  const std::vector<std::string> names{"a", "b", "c", "d", "e"};
  for (size_t i = 0; i < names.size(); ++i) Admit(*pool, old_record, names[i], static_cast<int64_t>(i + 1));
  std::map<std::string, int> hand_outs;
  for (const std::string& name : Hand(*pool, 2)) ++hand_outs[name];
  const std::string old_a = IdOf("a");
  const std::string old_b = IdOf("b");

  pool->RetireTasks(old_record.HasDoneTask);
  EXPECT_EQ(pool->GetTaskPoolInfo(), "task queue len is 0, online tasks len is 2, and the online task max num is 10");
  TransferTaskBuffer new_record;
  new_record.LocalBufferTaskSize = 10;
  for (size_t i = 0; i < names.size(); ++i) Admit(*pool, new_record, names[i], static_cast<int64_t>(i + 1));
  for (const std::string& name : Hand(*pool, 10)) ++hand_outs[name];
  EXPECT_EQ(hand_outs, (std::map<std::string, int>{{"a", 2}, {"b", 2}, {"c", 1}, {"d", 1}, {"e", 1}}));

  // The old hand-out of a reports; that changes neither ledger. The old b is dropped when its
  // lease ends, not queued again.
  EXPECT_TRUE(pool->CompleteTask({0, old_a, -1, "late", "10.1.1.1", 0}).ok());
  // Sent again, it is answered as taken, and changes nothing either.
  EXPECT_TRUE(pool->CompleteTask({0, old_a, -1, "late", "10.1.1.1", 0}).ok());
  for (const std::string& name : names) ASSERT_TRUE(pool->RenewTask(0, IdOf(name)).ok());
  clock_.Advance(31);
  for (const std::string& name : names) ASSERT_TRUE(pool->RenewTask(0, IdOf(name)).ok());
  pool->DoCheck();
  EXPECT_EQ(pool->RenewTask(0, old_b).code, CodeInvalidTaskID);
  EXPECT_EQ(pool->GetTaskPoolInfo(), "task queue len is 0, online tasks len is 5, and the online task max num is 10");
  EXPECT_FALSE(old_record.HasDoneTask->PopEnded().has_value());
  for (const std::string& name : names) ASSERT_TRUE(pool->CompleteTask(Result(name, 0)).ok());
  int counted = 0;
  while (new_record.HasDoneTask->PopEnded()) ++counted;
  EXPECT_EQ(counted, 5);
  EXPECT_FALSE(old_record.HasDoneTask->PopEnded().has_value());
}

// The slice's end is reported when its last task ends, not at the next report: the ledger
// tells once no entry runs, whichever task ends last and however it ends.
TEST_F(LedgerTest, TheLedgerTellsOnceEveryTaskHasEnded) {
  auto pool = Make(10);
  TransferTaskBuffer buffer;
  buffer.LocalBufferTaskSize = 10;
  int told = 0;
  buffer.HasDoneTask->NotifyWhenAllEnded([&] { ++told; });
  EXPECT_EQ(told, 1);  // nothing runs
  for (const char* name : {"a", "b", "c"}) Admit(*pool, buffer, name, 1, "mig-1", 2);
  buffer.HasDoneTask->NotifyWhenAllEnded([&] { ++told; });
  Hand(*pool, 10);
  ASSERT_TRUE(pool->CompleteTask(Result("c", 0)).ok());
  ASSERT_TRUE(pool->CompleteTask(Result("a", -1, "retried")).ok());  // back in the queue: not ended
  clock_.AdvanceMillis(250);
  pool->DoCheck();
  ASSERT_TRUE(pool->CompleteTask(Result("b", 0)).ok());
  EXPECT_EQ(told, 1);
  Hand(*pool, 10);
  ASSERT_TRUE(pool->CompleteTask(Result("a", -1, "failed again")).ok());
  EXPECT_EQ(told, 2);
  ASSERT_TRUE(pool->CompleteTask(Result("a", -1, "failed again")).ok());
  EXPECT_EQ(told, 2);  // once per call
}

// The dispatch waits for room instead of pausing for a fixed time: it hears once the queue is
// down to half its bound and the handed-out tasks are within the limit, once per asking.
TEST_F(TaskManagerTest, TheRoomListenerHearsWhenThePoolCanTakeMore) {
  auto pool = Make(2);
  int heard = 0;
  pool->SetRoomListener([&] { ++heard; });
  pool->NotifyWhenRoom();
  EXPECT_EQ(heard, 1);  // an empty pool has room
  for (const char* id : {"a", "b", "c", "d", "e"}) ASSERT_TRUE(pool->AddTask(MakeTask(id)).ok());
  EXPECT_EQ(pool->AddTask(MakeTask("f")).code, CodeTaskPoolFull);
  pool->NotifyWhenRoom();
  Hand(*pool, 2);  // three waiting: more than half the bound
  EXPECT_EQ(heard, 1);
  Hand(*pool, 1);  // two waiting, but three handed out
  EXPECT_EQ(heard, 1);
  ASSERT_TRUE(pool->CompleteTask(Result("a", 0)).ok());
  EXPECT_EQ(heard, 2);
  ASSERT_TRUE(pool->CompleteTask(Result("b", 0)).ok());
  EXPECT_EQ(heard, 2);
}

TEST_F(TaskManagerTest, CheckLoopRunsAtStartAndStopsAtOnce) {
  auto pool = Make(10);
  auto task = MakeTask("expiring");
  ASSERT_TRUE(pool->AddTask(task).ok());
  Hand(*pool, 1);
  clock_.Advance(31);
  ASSERT_TRUE(pool->Start().has_value());
  for (int i = 0; i < 500 && pool->TaskResult(*task).Status != TaskStatusReady; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(pool->TaskResult(*task).CurRetryTime, 1);
  const auto before = std::chrono::steady_clock::now();
  pool->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
}

// A failed hand-out goes back to the queue after a back-off that starts at a quarter second
// and doubles with every retry up to the check pass's 10 s, on the pool's clock and without
// waiting for the pass; an expired lease waits for its back-off as well. A result 19 keeps
// the pass's pace, and retries are counted as before.
TEST_F(TaskManagerTest, FailedHandOutsGoBackAfterABackOffThatGrowsWithTheirRetries) {
  auto pool = Make(10);
  auto failing = MakeTask("failing", "mig-1", 1, 10);
  auto archived = MakeTask("archived", "mig-1", 1, 1);
  ASSERT_TRUE(pool->AddTask(failing).ok());
  ASSERT_TRUE(pool->AddTask(archived).ok());
  int archived_hand_outs = 0;
  // Hand-outs of "failing" until one comes or, with `wait`, 2 s have passed.
  const auto failing_handed = [&](bool wait) {
    for (int i = 0; i < 2000; ++i) {
      for (const std::string& name : Hand(*pool, 10)) {
        if (name == "failing") return true;
        ++archived_hand_outs;
      }
      if (!wait) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  };
  ASSERT_EQ(Hand(*pool, 10), (std::vector<std::string>{"failing", "archived"}));
  EXPECT_TRUE(pool->CompleteTask(Result("archived", 19)).ok());
  // The loop's first pass is a regular one: it queues "archived" again, no retry counted.
  ASSERT_TRUE(pool->Start().has_value());
  for (int i = 0; i < 2000 && archived_hand_outs == 0; ++i) {
    EXPECT_FALSE(failing_handed(false));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(archived_hand_outs, 1);
  EXPECT_EQ(archived->CurRetryTime, 0);
  const int64_t backoff[] = {250, 500, 1000, 2000, 4000, 8000, 10000, 10000};
  for (int retry = 1; retry <= 8; ++retry) {
    SCOPED_TRACE(retry);
    EXPECT_TRUE(pool->CompleteTask(Result("failing", -1, "404")).ok());
    clock_.AdvanceMillis(backoff[retry - 1] - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the loop has seen the clock move
    EXPECT_FALSE(failing_handed(false));
    clock_.AdvanceMillis(1);
    ASSERT_TRUE(failing_handed(true));
    EXPECT_EQ(failing->CurRetryTime, retry);
  }

  // The lease of the ninth hand-out runs out: the retry is counted, and the task goes back
  // after the back-off of its ninth retry.
  clock_.Advance(31);
  for (int i = 0; i < 2000 && pool->TaskResult(*failing).CurRetryTime != 9; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(pool->TaskResult(*failing).CurRetryTime, 9);
  clock_.AdvanceMillis(9999);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(failing_handed(false));
  clock_.AdvanceMillis(1);
  EXPECT_TRUE(failing_handed(true));
  pool->Stop();
}

TEST_F(TaskManagerTest, QuotaAccessors) {
  auto pool = Make(10, {5, 6, 7});
  EXPECT_EQ(pool->GetFlowControl(), (QuotaCfg{5, 6, 7}));
  EXPECT_TRUE(pool->UploadFlowControl({8, 9, 10}).has_value());
  EXPECT_EQ(pool->GetFlowControl(), (QuotaCfg{8, 9, 10}));
  EXPECT_TRUE(pool->UploadBucketFlowControl("b", {1, 2, 3}).has_value());
  EXPECT_EQ(pool->GetBucketFlowControl("b"), (QuotaCfg{1, 2, 3}));
  EXPECT_TRUE(pool->ReplaceBucketFlowControl({{"c", {4, 4, 4}}}).has_value());
  EXPECT_EQ(pool->GetBucketFlowControl("b"), std::nullopt);
  EXPECT_TRUE(pool->ClearBucketFlowControl().has_value());
  EXPECT_EQ(pool->GetBucketFlowControl("c"), std::nullopt);
}

TEST(TransferTaskBufferTest, HoldsOneMoreThanItsBound) {
  TransferTaskBuffer buffer;
  buffer.LocalBufferTaskSize = 2;
  std::lock_guard lock(buffer.Mu);
  EXPECT_EQ(buffer.Next().error().Message(), "the buffer is empty");
  for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(buffer.Add(MakeTask(id)).has_value());
  EXPECT_EQ(buffer.Add(MakeTask("d")).error().Message(), "the task buffer is full");
  EXPECT_EQ(buffer.LocalTaskBuffer.size(), 3u);
  EXPECT_EQ(buffer.HasDoneTask->size(), 3u);
  auto next = buffer.Next();
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ((*next)->SrcObjectName, "a");
  EXPECT_EQ(buffer.LocalTaskBuffer.size(), 3u);
}

}  // namespace
}  // namespace common
