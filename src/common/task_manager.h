#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/coded_result.h"
#include "common/flow_control.h"
#include "common/taken_hand_outs.h"
#include "common/task_info.h"
#include "common/task_records.h"
#include "common/transfer_task.h"
#include "platform/adaptive_mutex.h"
#include "platform/error.h"
#include "uuid/uuid.h"

namespace common {

// A handed-out task and when its lease was last taken or renewed, on the monotonic clock.
struct OnlineTask {
  std::shared_ptr<TransferTask> task;
  int64_t leaseRenewed = 0;
  uint64_t handOut = 0;  // the GetTask that handed it out, for GiveBack
  // When a failed hand-out goes back to the queue (monotonic milliseconds); 0 for one that
  // waits for the next check pass.
  int64_t requeueAt = 0;
  // Its lease ran out and it has reported nothing since: its worker may yet report the object
  // stored, until the task goes out again.
  bool lapsed = false;
};

struct HandOutIDHash {
  size_t operator()(const uuid::UUID& id) const noexcept;
};
// Handed-out tasks by the UUID that ends the transfer id of their hand-out.
using OnlineTasks = std::unordered_map<uuid::UUID, OnlineTask, HandOutIDHash>;

// What the reply carrying a hand-out, and the requests answering it, can hold.
struct HandOutBounds {
  size_t max_record_bytes = SIZE_MAX;   // the encoded records of one reply
  size_t max_task_id_bytes = SIZE_MAX;  // a transfer id in a result
};

// The queue and the handed-out tasks of one task type.
struct TaskPool {
  OnlineTasks onlineTasks;
  std::list<std::shared_ptr<TransferTask>> taskQueue;
  int64_t maxTaskNum = 0;
  std::unordered_set<std::string> runningMigrations;
  // Failed hand-outs waiting for their back-off, by requeueAt; an entry whose task has left
  // the online map or waits for another time since is passed over.
  std::multimap<int64_t, uuid::UUID> retries;
  // Tasks back in the queue from a lapsed hand-out, by that hand-out, until they go out again
  // or it reports: a success then ends the task where it waits.
  std::unordered_map<uuid::UUID, std::shared_ptr<TransferTask>, HandOutIDHash> lapsedInQueue;
};

// The agent's task pool: admits tasks under the online and queue limits and the flow
// control, hands them out with leases, takes results back, and re-queues failed or expired
// tasks while counting their retries. One lock guards the pools and every task's result
// fields; the flow-control lock and a ledger's lock (to settle an ended task) are taken
// inside it.
class TaskManager {
 public:
  // Makes the flow control with the total quota and runs Init.
  static std::unique_ptr<TaskManager> NewTaskManager(int online_limit, QuotaCfg total,
                                                     const platform::Clock& clock = platform::SystemClock());
  ~TaskManager();

  TaskManager(const TaskManager&) = delete;
  TaskManager& operator=(const TaskManager&) = delete;

  // Starts the check loop: a pass now, then one every 10 s until Stop; in between it puts
  // failed hand-outs back as their back-off ends and tests the leases as they may run out.
  // Fails only when the system cannot start a thread.
  platform::Result<void> Start();
  // Ends the check loop at once and waits for a running pass to finish.
  void Stop();
  // One lease pass over the handed-out tasks: expired leases count a retry and wait for their
  // back-off; tasks whose back-off is over, and those sent again later (result 19), go back
  // to the front of the queue.
  void DoCheck();

  CodedResult AddTask(const std::shared_ptr<TransferTask>& task);
  // After the budgets refused a task: the earliest monotonic second at which they may admit
  // it, or none while their quotas admit nothing.
  std::optional<int64_t> NextAdmission(const TransferTask& task) const;
  // The listener NotifyWhenRoom arms; called outside the pool lock.
  void SetRoomListener(std::function<void()> listener);
  // Calls the listener once the pool has room for more: its queue at most half its bound
  // (the online limit) and the handed-out tasks within the limit. At once when it has room
  // now, else from the call that makes it; once per arming.
  void NotifyWhenRoom();
  // Up to `max` tasks of running migrations, in hand-out order, as the records a worker
  // receives (converted under the pool lock, which guards the result fields).
  std::vector<TaskInfo> GetTask(int64_t max);
  // GetTask within `bounds`: stops before a record that would take the reply past its
  // bytes, and fails at once a task whose record alone is larger, which no reply could
  // carry, or whose transfer id is longer than a result can carry. `hand_out` names this
  // hand-out for GiveBack.
  std::vector<TaskInfo> GetTask(int64_t max, const HandOutBounds& bounds, uint64_t& hand_out);
  // Takes back tasks of hand-out `hand_out` that no worker received, as if they had not
  // been handed out: back at the front of the queue in their order, no retry counted. A task
  // handed out again since, or finished, stays as it is.
  void GiveBack(uint64_t hand_out, const std::vector<std::string>& task_ids);
  // A result counts for the hand-out it names, once, and only while the task's migration
  // record is the one that made it. A hand-out whose lease ran out still takes one result
  // until the task goes out again: a success ends the task; a failure changes nothing, the
  // lapse having counted its retry. Answered 0 when taken, or when sent again as taken;
  // every other result is refused as not online and changes nothing.
  CodedResult CompleteTask(const CompleteTaskRequest& request);
  // Renews the lease of a running hand-out; any other is refused as not online.
  CodedResult RenewTask(int32_t type, const std::string& task_id);
  TransferTaskResult TaskResult(const TransferTask& task) const;
  void UpdateMigrationMap(const std::vector<std::string>& running_ids);
  // Forgets the tasks of a migration record that is dropped or rebuilt: its waiting tasks
  // leave the queue now and none of its tasks is handed out again; a handed-out one stays
  // until its result (logged and ignored) or the end of its lease, and is then dropped.
  void RetireTasks(const std::shared_ptr<TaskLedger>& ledger);

  platform::Result<void> UploadFlowControl(QuotaCfg quota);
  platform::Result<void> UploadBucketFlowControl(const std::string& bucket, QuotaCfg quota);
  platform::Result<void> ClearBucketFlowControl();
  // Replaces all bucket quotas at once (the reload's form of clear-then-set).
  platform::Result<void> ReplaceBucketFlowControl(const BucketQuotas& quotas);
  std::optional<QuotaCfg> GetBucketFlowControl(const std::string& bucket) const;
  QuotaCfg GetFlowControl() const;
  std::string GetTaskPoolInfo() const;

 private:
  struct LoopWake;

  TaskManager(int online_limit, QuotaCfg total, const platform::Clock& clock);
  void Init();
  void TaskCheckLoop(std::stop_token stop);
  // A pass of the check loop at now_ms (monotonic milliseconds): the failed hand-outs whose
  // back-off is over go back to the queue and, when the pass is a regular one or a lease
  // may have run out, the handed-out tasks are walked. Returns when to look again.
  int64_t checkPass(int64_t now_ms, bool regular);
  // The walk: leases tested, ended tasks dropped, waiting ones queued (those sent again later
  // only in a regular pass). Returns when the first running lease may run out.
  int64_t checkLeases(TaskPool& p, int64_t now_ms, bool regular);
  void requeueRetries(TaskPool& p, int64_t now_ms);
  // Has a failed hand-out wait for the back-off of its retries; returns when it ends.
  int64_t scheduleRetry(TaskPool& p, const uuid::UUID& id, OnlineTask& online, int64_t now_ms);
  // Has the check loop look again by `due` when it would wake later.
  void wakeLoopBy(int64_t due);
  TaskPool* pool(TaskType type);
  // The listener to call once the lock is released, when one is armed and the pool has room.
  std::function<void()> takeRoomListener(const TaskPool& p);

  // Set at construction, never changed: read without a lock.
  const platform::Clock& clock_;
  const int onlineTaskMaxNum_;
  // Thread-safe: protected by its own lock, which is taken inside mu_ where both are held.
  FlowControl defaultFlowControl_;

  mutable platform::AdaptiveMutex mu_;
  std::vector<TaskPool> taskPoolary_;  // protected by mu_, with every task's result fields
  uint64_t lastHandOut_ = 0;           // protected by mu_
  std::function<void()> roomListener_;  // protected by mu_; called after mu_ is released
  bool roomWanted_ = false;             // protected by mu_
  int64_t leaseDue_ = 0;  // protected by mu_; monotonic ms by which a running lease may run out
  // A taken result is remembered for as long as its worker may send it again (see
  // RememberedUntil). At most 2^20 of them, 40 MiB: five minutes of results at 3,495 a
  // second; beyond that pace the oldest are forgotten early.
  static constexpr size_t kRememberedResults = size_t{1} << 20;
  TakenHandOuts taken_;  // protected by mu_; the results taken

  // Set at construction, never changed; the wake-up behind it is protected by its own lock.
  std::shared_ptr<LoopWake> loopWake_;
  std::shared_ptr<const std::function<void()>> clockMoved_;
  // Used by Start, Stop and the destructor alone, which the owner calls one at a time.
  std::jthread loop_;
};

// The process's task pool, made once at agent start-up and never destroyed.
TaskManager& InitDefaultTaskManager(int online_limit, QuotaCfg total);
// Null until InitDefaultTaskManager ran.
TaskManager* DefaultTaskManager();

}  // namespace common
