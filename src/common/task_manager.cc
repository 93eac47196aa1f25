#include "common/task_manager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <system_error>

#include "logging/agentlog/log.h"
#include "platform/rpc/peer_echo.h"
#include "platform/rpc/record.h"
#include "platform/sprintf.h"
#include "utils/saturating.h"

namespace common {
namespace {

using platform::rpc::PeerEcho;

constexpr int64_t kCheckIntervalMillis = 10000;
// A failed hand-out goes back to the queue after this, doubled with every retry it has
// counted, up to the check pass's interval: a failure that is about the object uses up its
// retries in seconds, while an outage costs an object no more retries a minute than the
// check pass's pace would.
constexpr int64_t kFirstRetryMillis = 250;

int64_t RetryBackoffMillis(int32_t retries) {
  int64_t wait = kFirstRetryMillis;
  for (int32_t counted = 1; counted < retries && wait < kCheckIntervalMillis; ++counted) wait *= 2;
  return std::min(wait, kCheckIntervalMillis);
}

std::atomic<TaskManager*> default_task_manager{nullptr};

// The UUID that ends every transfer id, in its canonical form.
constexpr size_t kUUIDTextLength = 36;

// The UUID that ends a transfer id and names its hand-out.
std::optional<uuid::UUID> HandOutOf(std::string_view task_id) {
  if (task_id.size() < kUUIDTextLength) return std::nullopt;
  uuid::UUID id;
  if (!id.UnmarshalText(task_id.substr(task_id.size() - kUUIDTextLength))) return std::nullopt;
  return id;
}

const TransferTask& TaskOf(const OnlineTask& online) { return *online.task; }
const TransferTask& TaskOf(const std::shared_ptr<TransferTask>& task) { return *task; }

// The entry of the hand-out this transfer id names, or the end of the map; `id` is
// HandOutOf(task_id), read before the pool lock is taken.
template <class HandOuts>
typename HandOuts::iterator FindHandOut(HandOuts& hand_outs, const std::optional<uuid::UUID>& id,
                                        std::string_view task_id) {
  if (!id || hand_outs.empty()) return hand_outs.end();
  const auto found = hand_outs.find(*id);
  if (found == hand_outs.end() || !TaskOf(found->second).HasTaskID(task_id)) return hand_outs.end();
  return found;
}

// A worker sends a result again for up to five minutes after its answer went missing, the
// lease it is for as shipped; a longer lease keeps its results as long.
constexpr int64_t kResultResendMillis = 5 * 60 * 1000;

// Until when a result taken at now_ms for `task` is remembered.
int64_t RememberedUntil(const TransferTask& task, int64_t now_ms) {
  const int64_t lease = utils::SaturatingMul(task.Prototype().TaskExpiretime, 1000);
  return utils::SaturatingAdd(now_ms, std::max(kResultResendMillis, lease));
}

// Puts a handed-out task back at the front of the queue, leaving a lapsed hand-out open for
// its result. Returns the next entry.
OnlineTasks::iterator Requeue(TaskPool& p, OnlineTasks::iterator it) {
  if (it->second.lapsed) p.lapsedInQueue.emplace(it->first, it->second.task);
  p.taskQueue.push_front(std::move(it->second.task));
  return p.onlineTasks.erase(it);
}

// Enters a task that has just ended in its migration's ledger, for the progress report.
void Settle(const TransferTask& task) {
  if (task.Ledger) task.Ledger->Settle(task.LedgerEntry, task);
}

// A result of a hand-out whose lease ran out: a success ends the task, as the object is
// stored; anything else adds nothing to the retry that the lapse counted. Returns whether
// the task ended.
bool TakeLapsedResult(TransferTask& task, const CompleteTaskRequest& request) {
  if (request.RetCode != kRetCodeDone) return false;
  task.finish(request.RetCode, request.ErrInfo, request.ObjectSize);
  Settle(task);
  return true;
}

// Runs a listener taken under the pool lock once that lock is released: declared before the
// lock's guard, it is destroyed after it.
struct AfterUnlock {
  std::function<void()> call;
  AfterUnlock() = default;
  AfterUnlock(const AfterUnlock&) = delete;
  AfterUnlock& operator=(const AfterUnlock&) = delete;
  ~AfterUnlock() {
    if (call) call();
  }
};

}  // namespace

size_t HandOutIDHash::operator()(const uuid::UUID& id) const noexcept {
  // Version-4 UUIDs are random: their first bytes make a hash already.
  uint64_t hash = 0;
  std::memcpy(&hash, id.Bytes().data(), sizeof hash);
  return static_cast<size_t>(hash);
}

std::unique_ptr<TaskManager> TaskManager::NewTaskManager(int online_limit, QuotaCfg total, const platform::Clock& clock) {
  std::unique_ptr<TaskManager> manager(new TaskManager(online_limit, total, clock));
  manager->Init();
  return manager;
}

// The check loop's pause: it ends when a failed hand-out is due before the loop would wake,
// when a clock moved by hand moves, or at the stop. Shared with the clock's watch, which may
// outlive the pool.
struct TaskManager::LoopWake {
  std::mutex mu;
  std::condition_variable_any cv;
  bool kicked = false;
  int64_t planned = INT64_MAX;  // when the loop wakes by itself; INT64_MAX while it works

  void Kick(int64_t due) {
    std::lock_guard lock(mu);
    if (due >= planned) return;
    kicked = true;
    cv.notify_all();
  }
};

TaskManager::TaskManager(int online_limit, QuotaCfg total, const platform::Clock& clock)
    : clock_(clock),
      onlineTaskMaxNum_(online_limit),
      defaultFlowControl_(total, clock),
      taken_(kRememberedResults),
      loopWake_(std::make_shared<LoopWake>()),
      clockMoved_(std::make_shared<const std::function<void()>>([wake = loopWake_] { wake->Kick(INT64_MIN); })) {
  clock_.Watch(clockMoved_);
}

TaskManager::~TaskManager() { Stop(); }

void TaskManager::Init() {
  std::lock_guard lock(mu_);
  taskPoolary_.assign(TypeMax, TaskPool{});
  for (TaskType type = 0; type < TypeMax; ++type) {
    taskPoolary_[type].maxTaskNum = 2 * static_cast<int64_t>(onlineTaskMaxNum_);
    std::fputs(platform::Sprintf("type %d max task num: %d\n", type, taskPoolary_[type].maxTaskNum).c_str(), stdout);
  }
}

TaskPool* TaskManager::pool(TaskType type) {
  if (type < 0 || static_cast<size_t>(type) >= taskPoolary_.size()) return nullptr;
  return &taskPoolary_[type];
}

platform::Result<void> TaskManager::Start() {
  Stop();
  try {
    loop_ = std::jthread([this](std::stop_token stop) { TaskCheckLoop(stop); });
  } catch (const std::system_error& e) {
    return platform::Fail(std::string("start the task check loop: ") + e.what());
  }
  return {};
}

void TaskManager::Stop() {
  loop_.request_stop();
  if (loop_.joinable()) loop_.join();
}

void TaskManager::TaskCheckLoop(std::stop_token stop) {
  LoopWake& wake = *loopWake_;
  int64_t regular_at = INT64_MIN;
  while (!stop.stop_requested()) {
    {
      std::lock_guard lock(wake.mu);
      wake.kicked = false;
      wake.planned = INT64_MAX;
    }
    const int64_t now = clock_.MonotonicMillis();
    const bool regular = now >= regular_at;
    if (regular) regular_at = utils::SaturatingAdd(now, kCheckIntervalMillis);
    const int64_t next = std::min(checkPass(now, regular), regular_at);
    std::unique_lock lock(wake.mu);
    wake.planned = next;
    const auto kicked = [&] { return wake.kicked; };
    if (const auto at = clock_.SteadyTimeOf(next)) {
      wake.cv.wait_until(lock, stop, *at, kicked);
    } else {
      wake.cv.wait(lock, stop, kicked);
    }
  }
}

void TaskManager::wakeLoopBy(int64_t due) { loopWake_->Kick(due); }

void TaskManager::DoCheck() { checkPass(clock_.MonotonicMillis(), true); }

int64_t TaskManager::checkPass(int64_t now_ms, bool regular) {
  AfterUnlock notice;
  std::lock_guard lock(mu_);
  TaskPool& p = taskPoolary_[MigrationTaskType];
  requeueRetries(p, now_ms);
  if (regular || now_ms >= leaseDue_) leaseDue_ = checkLeases(p, now_ms, regular);
  notice.call = takeRoomListener(p);
  return std::min(p.retries.empty() ? INT64_MAX : p.retries.begin()->first, leaseDue_);
}

void TaskManager::requeueRetries(TaskPool& p, int64_t now_ms) {
  while (!p.retries.empty() && p.retries.begin()->first <= now_ms) {
    const auto [due, id] = *p.retries.begin();
    p.retries.erase(p.retries.begin());
    const auto it = p.onlineTasks.find(id);
    if (it == p.onlineTasks.end() || it->second.requeueAt != due || it->second.task->Status != TaskStatusReady) continue;
    // A task whose migration record is gone is never queued again.
    if (it->second.task->Retired()) {
      p.onlineTasks.erase(it);
    } else {
      Requeue(p, it);
    }
  }
}

int64_t TaskManager::scheduleRetry(TaskPool& p, const uuid::UUID& id, OnlineTask& online, int64_t now_ms) {
  online.requeueAt = std::max<int64_t>(utils::SaturatingAdd(now_ms, RetryBackoffMillis(online.task->CurRetryTime)), 1);
  p.retries.emplace(online.requeueAt, id);
  return online.requeueAt;
}

int64_t TaskManager::checkLeases(TaskPool& p, int64_t now_ms, bool regular) {
  const int64_t monotonic = now_ms / 1000;
  int64_t lease_due = INT64_MAX;
  for (auto it = p.onlineTasks.begin(); it != p.onlineTasks.end();) {
    OnlineTask& online = it->second;
    TransferTask& task = *online.task;
    const bool was_running = task.Status == TaskStatusRunning;
    // The lease test compares "now" with the latest send time; "now" is that time plus the
    // lease's age on the monotonic clock, so a step of the wall clock neither expires nor
    // extends a lease.
    const int64_t leaseNow =
        utils::SaturatingAdd(task.TaskLastestSendTime, utils::SaturatingSub(monotonic, online.leaseRenewed));
    const TaskStaus status = task.evaluateStatus(leaseNow);
    if (status == TaskStatusRunning) {
      const int64_t expires = utils::SaturatingAdd(online.leaseRenewed, utils::SaturatingAdd(task.Prototype().TaskExpiretime, 1));
      lease_due = std::min(lease_due, utils::SaturatingMul(expires, 1000));
      ++it;
      continue;
    }
    if (was_running && status == TaskStatusSuccess) Settle(task);
    if (status == TaskStatusReady && !task.Retired()) {
      // An expired lease waits for its back-off as a failure does; a task sent again later
      // (result 19) keeps the regular pass's pace.
      if (was_running) {
        online.lapsed = true;
        scheduleRetry(p, it->first, online, now_ms);
      }
      const bool waits = online.requeueAt == 0 ? !regular : online.requeueAt > now_ms;
      it = waits ? std::next(it) : Requeue(p, it);
      continue;
    }
    it = p.onlineTasks.erase(it);
  }
  return lease_due;
}

std::function<void()> TaskManager::takeRoomListener(const TaskPool& p) {
  const size_t limit = static_cast<size_t>(std::max(onlineTaskMaxNum_, 0));
  if (!roomWanted_ || p.taskQueue.size() > limit || p.onlineTasks.size() > limit) return nullptr;
  roomWanted_ = false;
  return roomListener_;
}

void TaskManager::SetRoomListener(std::function<void()> listener) {
  std::lock_guard lock(mu_);
  roomListener_ = std::move(listener);
}

void TaskManager::NotifyWhenRoom() {
  AfterUnlock notice;
  std::lock_guard lock(mu_);
  roomWanted_ = true;
  notice.call = takeRoomListener(taskPoolary_[MigrationTaskType]);
}

std::optional<int64_t> TaskManager::NextAdmission(const TransferTask& task) const {
  return defaultFlowControl_.nextAdmission(task);
}

CodedResult TaskManager::AddTask(const std::shared_ptr<TransferTask>& task) {
  std::lock_guard lock(mu_);
  const TaskType type = task->Prototype().Type;
  TaskPool* p = pool(type);
  if (p == nullptr) {
    return {CodeInvalidTaskType, platform::Sprintf("task type %d invalid in add task", type)};
  }
  if (p->onlineTasks.size() > static_cast<size_t>(onlineTaskMaxNum_)) {
    return {CodeTaskPoolFull, platform::Sprintf("task poll full, online tasks num: %d, max task num: %d",
                                                p->onlineTasks.size(), onlineTaskMaxNum_)};
  }
  if (CodedResult admitted = defaultFlowControl_.Check(*task); !admitted.ok()) return admitted;
  const int64_t queue_limit = 2 * static_cast<int64_t>(onlineTaskMaxNum_);
  if (static_cast<int64_t>(p->taskQueue.size()) > queue_limit) {
    return {CodeTaskPoolFull, platform::Sprintf("task pool queue size is bigger than %d", queue_limit)};
  }
  p->taskQueue.push_back(task);
  return {};
}

std::vector<TaskInfo> TaskManager::GetTask(int64_t max) {
  uint64_t hand_out = 0;
  return GetTask(max, HandOutBounds{}, hand_out);
}

std::vector<TaskInfo> TaskManager::GetTask(int64_t max, const HandOutBounds& bounds, uint64_t& hand_out) {
  std::vector<TaskInfo> handed_out;
  const int64_t now = clock_.NowUnixSeconds();
  const int64_t monotonic = clock_.MonotonicSeconds();
  AfterUnlock notice;
  std::lock_guard lock(mu_);
  hand_out = ++lastHandOut_;
  size_t room = bounds.max_record_bytes;
  TaskPool& p = taskPoolary_[MigrationTaskType];
  // Each record is moved once, not again as the list grows.
  handed_out.reserve(static_cast<size_t>(std::clamp<int64_t>(max, 0, static_cast<int64_t>(p.taskQueue.size()))));
  while (static_cast<int64_t>(handed_out.size()) < max && !p.taskQueue.empty()) {
    std::shared_ptr<TransferTask> task = std::move(p.taskQueue.front());
    p.taskQueue.pop_front();
    // Its lapsed hand-out, when it had one, reports too late from now on; a success of that
    // hand-out may have ended it where it waited.
    if (!p.lapsedInQueue.empty()) p.lapsedInQueue.erase(task->HandOutID());
    if (task->Retired() || task->Status == TaskStatusSuccess) continue;
    if (!p.runningMigrations.contains(task->Prototype().MigTaskInfoID)) {
      task->fastFailure();
      Settle(*task);
      continue;
    }
    task->GenTransferID();
    TaskInfo info = toTranstask(*task);
    const size_t bytes = platform::rpc::EncodedSize(info);
    if (bytes > bounds.max_record_bytes || info.TaskID.size() > bounds.max_task_id_bytes) {
      task->failAtOnce(bytes > bounds.max_record_bytes
                           ? platform::Sprintf("the migrate task record of %d bytes exceeds the reply limit", bytes)
                           : platform::Sprintf("the object name is too long: its task id of %d bytes exceeds the %d "
                                               "bytes that a result can carry",
                                               info.TaskID.size(), bounds.max_task_id_bytes));
      Settle(*task);
      continue;
    }
    // Leased only once it is known to fit: a reply too large to send would strand it.
    if (bytes > room) {
      p.taskQueue.push_front(std::move(task));
      break;
    }
    room -= bytes;
    task->send(now);
    handed_out.push_back(std::move(info));
    const uuid::UUID id = task->HandOutID();
    p.onlineTasks.insert_or_assign(id, OnlineTask{std::move(task), monotonic, hand_out});
  }
  notice.call = takeRoomListener(p);
  return handed_out;
}

void TaskManager::GiveBack(uint64_t hand_out, const std::vector<std::string>& task_ids) {
  AfterUnlock notice;
  std::lock_guard lock(mu_);
  TaskPool& p = taskPoolary_[MigrationTaskType];
  // From the last, so that they lead the queue in the order they were handed out.
  for (auto id = task_ids.rbegin(); id != task_ids.rend(); ++id) {
    auto it = FindHandOut(p.onlineTasks, HandOutOf(*id), *id);
    if (it == p.onlineTasks.end() || it->second.handOut != hand_out || it->second.task->Status != TaskStatusRunning) {
      continue;
    }
    it->second.task->Status = TaskStatusReady;
    p.taskQueue.push_front(std::move(it->second.task));
    p.onlineTasks.erase(it);
  }
  notice.call = takeRoomListener(p);
}

CodedResult TaskManager::CompleteTask(const CompleteTaskRequest& request) {
  if (request.TaskType != MigrationTaskType) {
    return {CodeInvalidTaskType, platform::Sprintf("tranfer_id: %s type: %d invalid in complete task from client: %s",
                                                   PeerEcho(request.TaskID), request.TaskType,
                                                   PeerEcho(request.ClientIP))};
  }
  const std::optional<uuid::UUID> hand_out = HandOutOf(request.TaskID);
  const TakenHandOuts::Key key = hand_out ? TakenHandOuts::KeyOf(*hand_out, request.TaskID) : TakenHandOuts::Key{};
  const int64_t now_ms = clock_.MonotonicMillis();
  std::shared_ptr<TransferTask> retired;
  std::optional<int64_t> retry_due;
  // A finished task leaves the pool here, and is freed once the lock is released.
  OnlineTasks::node_type finished;
  {
    AfterUnlock notice;
    std::lock_guard lock(mu_);
    TaskPool& p = taskPoolary_[MigrationTaskType];
    auto it = FindHandOut(p.onlineTasks, hand_out, request.TaskID);
    if (it != p.onlineTasks.end() && (it->second.task->Status == TaskStatusRunning || it->second.lapsed)) {
      TransferTask& task = *it->second.task;
      taken_.Add(key, request.RetCode, now_ms, RememberedUntil(task, now_ms));
      if (task.Retired()) {
        retired = std::move(it->second.task);
        p.onlineTasks.erase(it);
      } else if (it->second.lapsed) {
        // One result per hand-out: from now on only this one, sent again, is answered.
        it->second.lapsed = false;
        if (TakeLapsedResult(task, request)) finished = p.onlineTasks.extract(it);
      } else {
        const int32_t retries = task.CurRetryTime;
        task.finish(request.RetCode, request.ErrInfo, request.ObjectSize);
        if (task.Status == TaskStatusSuccess) Settle(task);
        // A success is in the ledger now: it stops counting against the online limit at once
        // instead of at the next check pass. A failure that counted a retry goes back after
        // its back-off; the check pass drops a final one and queues one sent again later.
        if (task.Status == TaskStatusSuccess && task.Succeeded) {
          finished = p.onlineTasks.extract(it);
        } else if (task.Status == TaskStatusReady && task.CurRetryTime > retries) {
          retry_due = scheduleRetry(p, it->first, it->second, now_ms);
        }
      }
    } else if (const auto queued = FindHandOut(p.lapsedInQueue, hand_out, request.TaskID);
               queued != p.lapsedInQueue.end()) {
      taken_.Add(key, request.RetCode, now_ms, RememberedUntil(*queued->second, now_ms));
      // A task that ends here keeps its place in the queue until the hand-out passes it over.
      TakeLapsedResult(*queued->second, request);
      p.lapsedInQueue.erase(queued);
    } else if (hand_out && taken_.Contains(key, request.RetCode)) {
      // Sent again once taken: the worker only missed the answer.
      return {};
    } else {
      return {CodeInvalidTaskID, platform::Sprintf("tranfer_id: %s not found in online task from client: %s",
                                                   PeerEcho(request.TaskID), PeerEcho(request.ClientIP))};
    }
    notice.call = takeRoomListener(p);
  }
  if (retry_due) wakeLoopBy(*retry_due);
  if (retired) {
    agentlog::log::Logger.Warn(
        "[task:%s] result %d of the object at slice offset %d from client: %s ignored: the migration was loaded "
        "again or dropped since the task was handed out",
        retired->Prototype().MigTaskInfoID, request.RetCode, retired->Offset, PeerEcho(request.ClientIP));
  }
  return {};
}

CodedResult TaskManager::RenewTask(int32_t type, const std::string& task_id) {
  if (type != MigrationTaskType) {
    return {CodeInvalidTaskType, platform::Sprintf("task type %d invalid in renew task", type)};
  }
  const int64_t now = clock_.NowUnixSeconds();
  const int64_t monotonic = clock_.MonotonicSeconds();
  const std::optional<uuid::UUID> hand_out = HandOutOf(task_id);
  std::lock_guard lock(mu_);
  TaskPool& p = taskPoolary_[MigrationTaskType];
  auto it = FindHandOut(p.onlineTasks, hand_out, task_id);
  // A hand-out whose lease ran out, or that reported, is over: its task goes out again or
  // has ended.
  if (it == p.onlineTasks.end() || it->second.task->Status != TaskStatusRunning) {
    return {CodeInvalidTaskID, platform::Sprintf("tranfer_id %s not found in online task", PeerEcho(task_id))};
  }
  it->second.task->renew(now);
  it->second.leaseRenewed = monotonic;
  return {};
}

TransferTaskResult TaskManager::TaskResult(const TransferTask& task) const {
  std::lock_guard lock(mu_);
  return TransferTaskResult{task.Status,    task.CurRetryTime, task.Prototype().MaxRetryTime,
                            task.ErrorInfo, task.ObjectSize,   task.Succeeded};
}

void TaskManager::UpdateMigrationMap(const std::vector<std::string>& running_ids) {
  std::unordered_set<std::string> running(running_ids.begin(), running_ids.end());
  std::lock_guard lock(mu_);
  taskPoolary_[MigrationTaskType].runningMigrations.swap(running);
}

void TaskManager::RetireTasks(const std::shared_ptr<TaskLedger>& ledger) {
  AfterUnlock notice;
  std::lock_guard lock(mu_);
  ledger->Retire();
  for (TaskPool& p : taskPoolary_) {
    p.taskQueue.remove_if([&](const std::shared_ptr<TransferTask>& task) { return task->Ledger == ledger; });
    std::erase_if(p.lapsedInQueue, [&](const auto& lapsed) { return lapsed.second->Ledger == ledger; });
  }
  notice.call = takeRoomListener(taskPoolary_[MigrationTaskType]);
}

platform::Result<void> TaskManager::UploadFlowControl(QuotaCfg quota) {
  if (defaultFlowControl_.getTotalQuota(MigrationTaskType) == quota) return {};
  return defaultFlowControl_.setTotalQuota(quota, MigrationTaskType);
}

platform::Result<void> TaskManager::UploadBucketFlowControl(const std::string& bucket, QuotaCfg quota) {
  return defaultFlowControl_.setBucketQuota(bucket, quota, MigrationTaskType);
}

platform::Result<void> TaskManager::ClearBucketFlowControl() {
  return defaultFlowControl_.clearBucketQuota(MigrationTaskType);
}

platform::Result<void> TaskManager::ReplaceBucketFlowControl(const BucketQuotas& quotas) {
  return defaultFlowControl_.replaceBucketQuotas(quotas, MigrationTaskType);
}

std::optional<QuotaCfg> TaskManager::GetBucketFlowControl(const std::string& bucket) const {
  return defaultFlowControl_.getBucketQuota(bucket, MigrationTaskType);
}

QuotaCfg TaskManager::GetFlowControl() const {
  return defaultFlowControl_.getTotalQuota(MigrationTaskType).value_or(QuotaCfg{});
}

std::string TaskManager::GetTaskPoolInfo() const {
  std::lock_guard lock(mu_);
  const TaskPool& p = taskPoolary_[MigrationTaskType];
  return platform::Sprintf("task queue len is %d, online tasks len is %d, and the online task max num is %d",
                           p.taskQueue.size(), p.onlineTasks.size(), onlineTaskMaxNum_);
}

TaskManager& InitDefaultTaskManager(int online_limit, QuotaCfg total) {
  // Made by the first call alone; never destroyed, as threads that outlive main use it.
  static TaskManager* const manager = [&] {
    TaskManager* made = TaskManager::NewTaskManager(online_limit, total).release();
    default_task_manager.store(made);
    return made;
  }();
  return *manager;
}

TaskManager* DefaultTaskManager() { return default_task_manager.load(); }

}  // namespace common
