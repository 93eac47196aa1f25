#include "common/task_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

#include "common/task_buffer.h"
#include "task_fixture.h"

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
  static std::vector<std::string> Ids(const std::vector<TaskInfo>& tasks) {
    std::vector<std::string> ids;
    for (const auto& t : tasks) ids.push_back(t.TaskID);
    return ids;
  }
  static CompleteTaskRequest Result(const std::string& id, int32_t code, std::string err = "", int64_t size = 0) {
    return CompleteTaskRequest{0, id, code, std::move(err), "10.1.1.1", size};
  }

  ManualClock clock_{kStart};
};

TEST_F(TaskManagerTest, OnlineLimitAdmitsAtTheLimitAndRefusesAbove) {
  auto pool = Make(2);
  for (const char* id : {"a", "b", "c", "d"}) ASSERT_TRUE(pool->AddTask(MakeTask(id)).ok());
  ASSERT_EQ(pool->GetTask(2).size(), 2u);
  EXPECT_TRUE(pool->AddTask(MakeTask("e")).ok());  // exactly two online
  ASSERT_EQ(pool->GetTask(1).size(), 1u);           // hand-out ignores the limit
  EXPECT_EQ(pool->AddTask(MakeTask("f")),
            (CodedResult{CodeTaskPoolFull, "task poll full, online tasks num: 3, max task num: 2"}));
  EXPECT_EQ(pool->GetTaskPoolInfo(), "task queue len is 2, online tasks len is 3, and the online task max num is 2");
}

TEST_F(TaskManagerTest, QueueLimitRefusesAfterFlowControlCharged) {
  auto pool = Make(1, {4, kMax, 60});
  for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(pool->AddTask(MakeTask(id)).ok());
  EXPECT_EQ(pool->AddTask(MakeTask("d")), (CodedResult{CodeTaskPoolFull, "task pool queue size is bigger than 2"}));
  // Empty the pool: the refused task still used the window's fourth slot.
  pool->GetTask(3);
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
  EXPECT_EQ(Ids(pool->GetTask(10)), std::vector<std::string>{"a"});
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
  EXPECT_EQ(Ids(pool->GetTask(3)), (std::vector<std::string>{"1", "3", "4"}));
  const TransferTaskResult stopped = pool->TaskResult(*tasks[1]);
  EXPECT_TRUE(stopped.Finished());
  EXPECT_FALSE(stopped.Success());
  EXPECT_EQ(stopped.CurRetryTime, stopped.MaxRetryTime);
  EXPECT_EQ(stopped.ErrorInfo, "the migrate task has been deleted");
  EXPECT_EQ(tasks[0]->Status, TaskStatusRunning);
  EXPECT_EQ(tasks[0]->TaskSendtime, kStart);
  EXPECT_EQ(Ids(pool->GetTask(3)), std::vector<std::string>{"5"});
}

TEST_F(TaskManagerTest, LeaseExpiresStrictlyAfterItsLengthAndRequeuesAtTheFront) {
  auto pool = Make(10);
  auto task = MakeTask("lease", "mig-1", 1, 2);
  ASSERT_TRUE(pool->AddTask(task).ok());
  ASSERT_EQ(pool->GetTask(1).size(), 1u);
  ASSERT_TRUE(pool->AddTask(MakeTask("waiting")).ok());

  clock_.Advance(30);
  pool->DoCheck();
  EXPECT_EQ(task->Status, TaskStatusRunning);
  clock_.Advance(1);
  pool->DoCheck();
  EXPECT_EQ(task->Status, TaskStatusReady);
  EXPECT_EQ(task->CurRetryTime, 1);

  ASSERT_EQ(Ids(pool->GetTask(1)), std::vector<std::string>{"lease"});
  EXPECT_EQ(task->TaskSendtime, kStart);  // first hand-out kept
  EXPECT_EQ(task->TaskLastestSendTime, kStart + 31);
  clock_.Advance(31);
  pool->DoCheck();
  const TransferTaskResult result = pool->TaskResult(*task);
  EXPECT_TRUE(result.Finished());
  EXPECT_FALSE(result.Success());
  EXPECT_EQ(result.CurRetryTime, 2);
  EXPECT_EQ(result.ErrorInfo, "the migrate task has expired");
  EXPECT_EQ(Ids(pool->GetTask(5)), std::vector<std::string>{"waiting"});
}

TEST_F(TaskManagerTest, RenewalMovesTheLease) {
  auto pool = Make(10);
  auto task = MakeTask("renewed");
  ASSERT_TRUE(pool->AddTask(task).ok());
  pool->GetTask(1);
  clock_.Advance(20);
  EXPECT_TRUE(pool->RenewTask(0, "renewed").ok());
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
  pool->GetTask(1);
  // The wall clock set an hour forward expires nothing; set back, it extends nothing.
  clock_.Set(kStart + 3600);
  pool->DoCheck();
  EXPECT_EQ(task->Status, TaskStatusRunning);
  EXPECT_EQ(task->CurRetryTime, 0);
  EXPECT_TRUE(pool->RenewTask(0, "stepped").ok());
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
    ASSERT_EQ(pool->GetTask(3).size(), round == 1 ? 3u : 2u);
    EXPECT_TRUE(pool->CompleteTask(Result("failing", -1, "source read failed #" + std::to_string(round))).ok());
    EXPECT_TRUE(pool->CompleteTask(Result("archived", 19)).ok());
    if (round == 1) {
      EXPECT_TRUE(pool->CompleteTask(Result("no-retries", 0)).ok());
    }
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
  ASSERT_EQ(pool->GetTask(2).size(), 2u);
  EXPECT_EQ(pool->AddTask(MakeTask("refused")).code, CodeTaskPoolFull);

  EXPECT_TRUE(pool->CompleteTask(Result("done", 0)).ok());
  EXPECT_TRUE(pool->TaskResult(*done).Success());
  EXPECT_TRUE(pool->AddTask(MakeTask("admitted")).ok());
  EXPECT_EQ(pool->CompleteTask(Result("done", 0)).code, CodeInvalidTaskID);
  EXPECT_EQ(pool->RenewTask(0, "done").code, CodeInvalidTaskID);

  EXPECT_TRUE(pool->CompleteTask(Result("failed", -1, "boom")).ok());
  EXPECT_TRUE(pool->TaskResult(*failed).Finished());
  EXPECT_EQ(pool->GetTaskPoolInfo(), "task queue len is 2, online tasks len is 1, and the online task max num is 1");
  pool->DoCheck();
  EXPECT_EQ(pool->GetTaskPoolInfo(), "task queue len is 2, online tasks len is 0, and the online task max num is 1");
}

TEST_F(TaskManagerTest, UrlSourcesTakeTheReportedSize) {
  auto pool = Make(10);
  auto url = MakeTask("url", "mig-1", 0, 1);
  url->MutablePrototype().SrcType = MigrateFromHTTPToYOT;
  auto listed = MakeTask("listed", "mig-1", 7, 1);
  ASSERT_TRUE(pool->AddTask(url).ok());
  ASSERT_TRUE(pool->AddTask(listed).ok());
  pool->GetTask(2);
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
  pool->GetTask(1);
  CompleteTaskRequest wrong_type = Result("known", 0);
  wrong_type.TaskType = 1;
  EXPECT_EQ(pool->CompleteTask(wrong_type),
            (CodedResult{CodeInvalidTaskType, "tranfer_id: known type: 1 invalid in complete task from client: 10.1.1.1"}));
  EXPECT_EQ(pool->RenewTask(1, "known"), (CodedResult{CodeInvalidTaskType, "task type 1 invalid in renew task"}));
  EXPECT_EQ(task->Status, TaskStatusRunning);
}

TEST_F(TaskManagerTest, CheckLoopRunsAtStartAndStopsAtOnce) {
  auto pool = Make(10);
  auto task = MakeTask("expiring");
  ASSERT_TRUE(pool->AddTask(task).ok());
  pool->GetTask(1);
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
  EXPECT_EQ(buffer.HasDoneTask.size(), 3u);
  auto next = buffer.Next();
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ((*next)->TaskID, "a");
  EXPECT_EQ(buffer.LocalTaskBuffer.size(), 3u);
}

}  // namespace
}  // namespace common
