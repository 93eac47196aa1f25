// Hand-outs bounded by the reply that carries them, and taken back when that reply does
// not reach its worker.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/task_manager.h"
#include "platform/rpc/record.h"
#include "task_fixture.h"
#include "tests/fakes/clock/manual_clock.h"

namespace common {
namespace {

using testing::MakeTask;
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

class TaskHandOutTest : public ::testing::Test {
 protected:
  // The process-wide flow-control limits are set to kMax so that AddTask is never refused by quota
  // here; only the hand-out bounds under test decide what goes out.
  TaskHandOutTest() {
    ::testing::internal::CaptureStdout();
    // NewTaskManager prints a line to stdout, which is captured and dropped. The online limit of
    // 100 is well above any count used in these tests.
    pool_ = TaskManager::NewTaskManager(100, {kMax, kMax, 60}, clock_);
    ::testing::internal::GetCapturedStdout();
    // MakeTask puts every task in "mig-1", so its migration has to be known or GetTask would fail
    // each task as deleted.
    pool_->UpdateMigrationMap({"mig-1"});
  }
  // Tasks "t0", "t1", ... whose records take `name_bytes` more for a longer object name.
  void Queue(const std::vector<size_t>& name_bytes) {
    // Each label comes from tasks_.size() before the push, so "tN" always means tasks_[N] whatever
    // the object name becomes.
    for (size_t bytes : name_bytes) {
      auto task = MakeTask("t" + std::to_string(tasks_.size()));
      // The name is replaced with `bytes` copies of 'n', so queued tasks often share one name.
      // That is why tasks are matched by id and not by name.
      task->SrcObjectName = std::string(bytes, 'n');
      tasks_.push_back(task);
      ASSERT_TRUE(pool_->AddTask(task).ok());
    }
  }
  // This is the encoded size of the record a reply would carry for task i, so a test can set a
  // byte bound exactly between records.
  size_t RecordBytes(size_t i) const { return platform::rpc::EncodedSize(toTranstask(*tasks_[i])); }
  // The labels of the tasks handed out; the transfer id of each one's latest hand-out is kept
  // under its label.
  std::vector<std::string> Hand(int64_t max, size_t max_bytes, uint64_t& hand_out) {
    std::vector<std::string> labels;
    // GetTask sets `hand_out` to the id of this hand-out, which GiveBack needs later to return
    // exactly these tasks.
    for (const auto& info : pool_->GetTask(max, {.max_record_bytes = max_bytes}, hand_out)) {
      for (size_t i = 0; i < tasks_.size(); ++i) {
        // Tasks are matched by transfer id because names repeat. A task whose id matches no
        // handed-out info is skipped.
        if (tasks_[i]->TaskID() != info.TaskID) continue;
        labels.push_back("t" + std::to_string(i));
        ids_[labels.back()] = info.TaskID;
      }
    }
    return labels;
  }
  std::vector<std::string> Ids(const std::vector<std::string>& labels) const {
    std::vector<std::string> ids;
    for (const std::string& label : labels) ids.push_back(ids_.at(label));
    return ids;
  }
  std::vector<std::string> Hand(int64_t max) {
    uint64_t hand_out = 0;
    // SIZE_MAX puts no byte bound on the reply, and the hand-out id is thrown away.
    return Hand(max, SIZE_MAX, hand_out);
  }

  fakes::ManualClock clock_{1'700'000'000};
  std::unique_ptr<TaskManager> pool_;
  std::vector<std::shared_ptr<TransferTask>> tasks_;
  std::map<std::string, std::string> ids_;
};

TEST_F(TaskHandOutTest, AHandOutStopsBeforeTheRecordThatWouldNotFit) {
  Queue({10, 500, 10});
  uint64_t hand_out = 0;
  // With records of a, b and c bytes, room is a+b+c-1: t0 and t1 fit in a+b bytes, but t2 would
  // need one byte more.
  const size_t room = RecordBytes(0) + RecordBytes(1) + RecordBytes(2) - 1;
  EXPECT_EQ(Hand(10, room, hand_out), (std::vector<std::string>{"t0", "t1"}));
  // The one left out was not leased: it leads the queue, and counts no retry.
  EXPECT_EQ(pool_->TaskResult(*tasks_[2]).Status, TaskStatusReady);
  EXPECT_EQ(Hand(10), std::vector<std::string>{"t2"});
  EXPECT_EQ(pool_->TaskResult(*tasks_[2]).CurRetryTime, 0);
}

TEST_F(TaskHandOutTest, ATaskWhoseRecordNoReplyCanCarryFails) {
  Queue({5000, 10});
  uint64_t hand_out = 0;
  // t0's record alone is over the 1000 bytes, so no reply could ever carry it. It is failed
  // outright instead of blocking the queue, and t1 still goes out.
  EXPECT_EQ(Hand(10, 1000, hand_out), std::vector<std::string>{"t1"});
  const TransferTaskResult failed = pool_->TaskResult(*tasks_[0]);
  EXPECT_TRUE(failed.Finished());
  EXPECT_FALSE(failed.Success());
  EXPECT_EQ(failed.ErrorInfo,
            "the migrate task record of " + std::to_string(RecordBytes(0)) + " bytes exceeds the reply limit");
}

TEST_F(TaskHandOutTest, ATaskWhoseIdNoResultCanCarryFails) {
  Queue({5000, 10});
  uint64_t hand_out = 0;
  std::vector<std::string> handed;
  // Only the task-id bound is set here; a 5000-byte name makes t0's id larger than 1000 bytes.
  for (const auto& info : pool_->GetTask(10, {.max_task_id_bytes = 1000}, hand_out)) handed.push_back(info.TaskID);
  ASSERT_EQ(handed, std::vector<std::string>{tasks_[1]->TaskID()});
  const TransferTaskResult failed = pool_->TaskResult(*tasks_[0]);
  EXPECT_TRUE(failed.Finished());
  EXPECT_FALSE(failed.Success());
  EXPECT_EQ(failed.ErrorInfo, "the object name is too long: its task id of " +
                                  std::to_string(tasks_[0]->TaskID().size()) +
                                  " bytes exceeds the 1000 bytes that a result can carry");
}

TEST_F(TaskHandOutTest, GivenBackTasksLeadTheQueueInTheirOrderWithNoRetryCounted) {
  Queue({1, 1, 1, 1});
  uint64_t first = 0;
  ASSERT_EQ(Hand(2, SIZE_MAX, first), (std::vector<std::string>{"t0", "t1"}));
  uint64_t second = 0;
  ASSERT_EQ(Hand(1, SIZE_MAX, second), std::vector<std::string>{"t2"});
  pool_->GiveBack(first, Ids({"t0", "t1"}));
  pool_->GiveBack(first, Ids({"t2"}));  // not this hand-out's
  EXPECT_EQ(Hand(10), (std::vector<std::string>{"t0", "t1", "t3"}));
  for (int i : {0, 1}) EXPECT_EQ(pool_->TaskResult(*tasks_[i]).CurRetryTime, 0);
  EXPECT_TRUE(pool_->RenewTask(0, ids_.at("t2")).ok());
}

TEST_F(TaskHandOutTest, AGiveBackLeavesATaskThatExpiredAndWentOutAgain) {
  Queue({1});
  uint64_t lost = 0;
  ASSERT_EQ(Hand(1, SIZE_MAX, lost), std::vector<std::string>{"t0"});
  const std::vector<std::string> lost_ids = Ids({"t0"});
  // The task's 30 s lease ends at 31 s, since it expires strictly after its length. That counts
  // the first retry.
  clock_.Advance(tasks_[0]->Prototype().TaskExpiretime + 1);
  pool_->DoCheck();
  clock_.AdvanceMillis(250);  // the back-off of a first retry
  pool_->DoCheck();
  uint64_t again = 0;
  ASSERT_EQ(Hand(1, SIZE_MAX, again), std::vector<std::string>{"t0"});
  // The first reply is found undelivered only now: the second worker keeps the task.
  pool_->GiveBack(lost, lost_ids);
  EXPECT_TRUE(Hand(1).empty());
  EXPECT_TRUE(pool_->RenewTask(0, ids_.at("t0")).ok());
  EXPECT_EQ(pool_->TaskResult(*tasks_[0]).CurRetryTime, 1);
}

}  // namespace
}  // namespace common
