/*
 * Keeps the leases of the tasks this worker holds, from fetch to report. Add gives each task an
 * entry and a Handle. RenewUntil, on its own thread, renews each lease one period after it was
 * added or last sent. A claim (TakeReport, HandBack or HandBackAll) ends a task's renewals, and
 * destroying its Handle removes it. The fetch loop and the shutdown drain wait on the entry count
 * through changed_, and all state is guarded by mu_.
 */
#include "mig_worker/loop/held_tasks.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "common/task_records.h"
#include "logging/workerlog/log.h"
#include "mig_worker/codes/tables.h"
#include "mig_worker/transfer/logged_task.h"
#include "nuv-sdk/services/yot/client.h"

namespace worker {

// The clockWatch_ callback wakes every waiter on both condition variables. It takes mu_ first, so
// a waiter between checking its predicate and sleeping cannot miss the wake-up, and waits timed on
// clock_ look at the clock again.
HeldTasks::HeldTasks(MigrationClient& client, std::chrono::milliseconds period, std::string clientIP,
                     size_t renewalsAtOnce, const platform::Clock& clock)
    : client_(client),
      period_(period),
      clientIP_(std::move(clientIP)),
      clock_(clock),
      clockWatch_(clock,
                  [this] {
                    std::lock_guard lock(mu_);
                    renewalWake_.notify_all();
                    changed_.notify_all();
                  }),
      renewers_(std::max<size_t>(renewalsAtOnce, 1)) {}

HeldTasks::~HeldTasks() {
  // Detached abort and hand-back jobs capture this, so destruction waits until each of them has
  // finished.
  std::unique_lock lock(mu_);
  changed_.wait(lock, [this] { return detachedJobs_ == 0; });
}

std::vector<HeldTasks::Handle> HeldTasks::Add(const std::vector<common::TaskInfo>& tasks) {
  std::vector<Handle> handles;
  handles.reserve(tasks.size());
  std::lock_guard lock(mu_);
  // A batch arriving ends the fetch that WaitToFetch began. The notify lets a drain waiting for no
  // fetch under way see that, even when the batch is empty and the count is unchanged.
  if (std::exchange(fetching_, false)) notifyShrunkLocked();
  // Every lease is due one period after it was added, so a new one is never due before those
  // already scheduled: the renewal loop needs waking only when it waits for a first lease.
  const bool first = schedule_.empty();
  const Clock::time_point due = clock_.MonotonicNow() + period_;
  for (const common::TaskInfo& task : tasks) {
    const uint64_t id = ++lastID_;
    Entry entry;
    entry.taskID = task.TaskID;
    entry.type = task.Type;
    entry.objectSize = task.ObjectSize;
    entry.unusableUrlLine = UnusableUrlLine(task);
    entry.due = due;
    entries_.emplace(id, std::move(entry));
    schedule_.emplace(due, id);
    handles.push_back(Handle(this, id));
  }
  if (first && !tasks.empty()) renewalWake_.notify_all();
  return handles;
}

void HeldTasks::RenewUntil(std::stop_token stop) {
  std::unique_lock lock(mu_);
  bool renewedSome = false;
  while (!stop.stop_requested()) {
    const bool due = !schedule_.empty() && schedule_.begin()->first <= clock_.MonotonicNow();
    // After a run of renewals, once nothing more is due, the held count is traced once. The lock
    // is dropped while logging, so the log call never holds up Add or the handles.
    if (!due && renewedSome) {
      renewedSome = false;
      const size_t held = entries_.size();
      lock.unlock();
      workerlog::log::Logger.Trace("the number of tasks to be executed online is: %d", held);
      lock.lock();
      continue;
    }
    if (schedule_.empty()) {
      renewalWake_.wait(lock, stop, [this] { return !schedule_.empty(); });
      continue;
    }
    if (!due) {
      // Woken by the stop, at the due time of a lease that may have gone since, or by a
      // renewal that ended and is due sooner; the loop looks again.
      const Clock::time_point next = schedule_.begin()->first;  // its node may go while waiting
      platform::WaitUntil(clock_, renewalWake_, lock, stop, next,
                          [&] { return schedule_.empty() || schedule_.begin()->first < next; });
      continue;
    }
    const uint64_t id = schedule_.begin()->second;
    // The lease is popped before the send, so it is never renewed twice at once; renewalEnded puts
    // it back when the answer comes.
    schedule_.erase(schedule_.begin());
    Entry& entry = entries_.at(id);
    entry.renewing = true;
    // The renewal works on a copy, so it needs no lock and survives release erasing the entry
    // meanwhile. sentAt is taken before sending, so the next due time counts from the request, not
    // the answer.
    const Entry renewed = entry;
    const Clock::time_point sentAt = clock_.MonotonicNow();
    renewedSome = true;
    lock.unlock();
    auto renewal = [this, id, renewed, sentAt] {
      renewOne(renewed);
      renewalEnded(id, sentAt);
    };
    if (!renewers_.Submit(renewal)) renewal();  // no thread to spare: this one, in turn
    lock.lock();
  }
}

void HeldTasks::renewalEnded(uint64_t id, Clock::time_point sentAt) {
  std::lock_guard lock(mu_);
  auto still = entries_.find(id);
  // The task was released or claimed during the renewal, so there is nothing to reschedule.
  if (still == entries_.end()) return;
  still->second.renewing = false;
  // Wakes a claim that is waiting for this renewal to end; renewalWaiters_ skips the notify when
  // nobody waits.
  if (renewalWaiters_ > 0) changed_.notify_all();
  // A claimed task is reporting its result, so its lease is not renewed again.
  if (still->second.reporting) return;
  // Due at once when the answer took longer than a period.
  still->second.due = sentAt + period_;
  const bool soonest = schedule_.empty() || still->second.due < schedule_.begin()->first;
  schedule_.emplace(still->second.due, id);
  if (soonest) renewalWake_.notify_all();
}

void HeldTasks::renewOne(const Entry& entry) {
  auto& log = workerlog::log::Logger;
  auto renewed = client_.renewTask(entry.type, entry.taskID);
  // Once Started has recorded a log id the lines carry it; before that they carry the task id,
  // with any unusable URL line hidden.
  if (entry.logID) {
    if (!renewed) {
      log.Error("[logid:%d] renew task error: %s", *entry.logID,
                HideUrlLine(renewed.error().Message(), entry.unusableUrlLine));
    } else {
      log.Trace("[logid:%d] renew task success", *entry.logID);
    }
    return;
  }
  const std::string shownID = HideUrlLine(entry.taskID, entry.unusableUrlLine);
  if (!renewed) {
    log.Error("[taskid:%s] renew task error: %s", shownID, HideUrlLine(renewed.error().Message(), entry.unusableUrlLine));
  } else {
    log.Trace("[taskid:%s] renew task success", shownID);
  }
}

std::optional<HeldTasks::Claimed> HeldTasks::claimLocked(uint64_t id) {
  auto found = entries_.find(id);
  // Fails for a released task or one already claimed, so only one of TakeReport, HandBack and
  // HandBackAll gets each task.
  if (found == entries_.end() || found->second.reporting) return std::nullopt;
  found->second.reporting = true;
  // Drops the task's pending renewal. If a renewal is under way, its node is already gone and this
  // erase removes nothing.
  schedule_.erase({found->second.due, id});
  return Claimed{id, found->second};
}

std::optional<HeldTasks::Claimed> HeldTasks::claim(uint64_t id) {
  std::unique_lock lock(mu_);
  auto claimed = claimLocked(id);
  // Waits for an in-flight renewal to end, so the report or hand-back never overlaps a renewal of
  // the same task.
  if (claimed && claimed->entry.renewing) {
    ++renewalWaiters_;
    changed_.wait(lock, [&] {
      auto found = entries_.find(id);
      return found == entries_.end() || !found->second.renewing;
    });
    --renewalWaiters_;
  }
  return claimed;
}

bool HeldTasks::sendHandBack(const Entry& entry, std::string_view why, std::optional<Clock::time_point> deadline) {
  // RetCode 19 (OssArchiveUnfinished) asks the task service to hand the task out again later.
  const common::CompleteTaskRequest request{.TaskType = entry.type,
                                            .TaskID = entry.taskID,
                                            .RetCode = OssArchiveUnfinished,
                                            .ErrInfo = std::string(why),
                                            .ClientIP = clientIP_,
                                            .ObjectSize = entry.objectSize};
  common::CompleteTaskResponse reply;
  const std::string shownID = HideUrlLine(entry.taskID, entry.unusableUrlLine);
  // With a deadline (from HandBackAll) the call is bounded by it. Without one (from
  // Handle::HandBack) it goes through notifyTask.
  auto sent = deadline ? client_.handBackTask(request, reply, *deadline) : client_.notifyTask(request, reply);
  if (!sent) {
    workerlog::log::Logger.Error("[taskid:%s] hand back task error: %s", shownID,
                                 HideUrlLine(sent.error().Message(), entry.unusableUrlLine));
    return false;
  }
  workerlog::log::Logger.Info("[taskid:%s] handed back to the task service: %s", shownID, why);
  return true;
}

void HeldTasks::abortTakenUpload(TransferControl& control, const std::string& shownID,
                                 Clock::time_point initiatedBy) const {
  std::optional<OpenUpload> upload = control.TakeUpload(clock_, initiatedBy);
  if (!upload) return;
  if (auto aborted = upload->client->AbortMultipartUpload(upload->bucket, upload->object, upload->uploadID);
      !aborted) {
    workerlog::log::Logger.Warn("[taskid:%s] abort multipart upload error: %s, uploadId: %s", shownID,
                                aborted.error().Message(), upload->uploadID);
  } else {
    workerlog::log::Logger.Info("[taskid:%s] multipart upload aborted, uploadId: %s", shownID, upload->uploadID);
  }
}

void HeldTasks::runDetached(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    ++detachedJobs_;
  }
  auto counted = [this, job = std::move(job)] {
    job();
    std::lock_guard lock(mu_);
    --detachedJobs_;
    changed_.notify_all();
  };
  try {
    std::thread(counted).detach();
  } catch (const std::system_error&) {
    counted();  // no thread to spare: this one, in turn
  }
}

HeldTasks::HandBackCount HeldTasks::HandBackAll(std::string_view why, std::chrono::milliseconds bound) {
  // One deadline covers the whole stop: every abort, every hand-back, and the wait for them all
  // end by it.
  const Clock::time_point deadline = clock_.MonotonicNow() + bound;
  std::vector<Claimed> claimed;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, entry] : entries_) {
      // Tasks already claimed by TakeReport or HandBack are skipped and left to their own reports.
      if (auto one = claimLocked(id)) claimed.push_back(std::move(*one));
    }
  }
  // Per task, each on a thread of its own, so that neither waits for the other's peer (a store
  // slow to name or to abort the upload holds up no hand-back, an agent slow to answer keeps no
  // upload open): whether its hand-back has ended, and was taken, and whether its abort has.
  struct Progress {
    std::vector<bool> answered, confirmed, aborted;
    size_t left;
  };
  const size_t n = claimed.size();
  // Shared with the detached jobs, which may outlive this call. left starts at 2n: one abort and
  // one hand-back per task.
  auto progress = std::make_shared<Progress>(
      Progress{std::vector<bool>(n), std::vector<bool>(n), std::vector<bool>(n), 2 * n});
  for (size_t i = 0; i < n; ++i) {
    const Entry& entry = claimed[i].entry;
    const std::string shownID = HideUrlLine(entry.taskID, entry.unusableUrlLine);
    entry.control->Cancel();  // no further request of the transfer
    runDetached([this, i, progress, control = entry.control, shownID, deadline] {
      abortTakenUpload(*control, shownID, deadline);
      std::lock_guard lock(mu_);
      progress->aborted[i] = true;
      --progress->left;
      changed_.notify_all();
    });
    runDetached([this, i, progress, task = claimed[i], reason = std::string(why), deadline] {
      const bool taken = sendHandBack(task.entry, reason, deadline);
      std::lock_guard lock(mu_);
      progress->answered[i] = true;
      progress->confirmed[i] = taken;
      --progress->left;
      // The hand-back job removes the entry itself. If the wait below timed out first, the entry
      // is already gone and this erase finds nothing.
      entries_.erase(task.id);
      changed_.notify_all();
    });
  }
  HandBackCount count{.tasks = claimed.size()};
  std::vector<const Claimed*> unanswered, unaborted;
  std::vector<std::string> unreported;
  {
    std::unique_lock lock(mu_);
    // Returns at the deadline even with jobs still running; those tasks then count as unanswered
    // or unaborted.
    platform::WaitUntil(clock_, changed_, lock, deadline, [&] { return progress->left == 0; });
    for (size_t i = 0; i < n; ++i) {
      if (progress->confirmed[i]) ++count.confirmed;
      if (!progress->answered[i]) unanswered.push_back(&claimed[i]);
      if (!progress->aborted[i]) unaborted.push_back(&claimed[i]);
    }
    // What did not end in time is no longer waited for: the process ends after this.
    for (const Claimed& task : claimed) entries_.erase(task.id);
    notifyShrunkLocked();
    // What is left sends its transfer's result; the agent may not have it yet either.
    for (const auto& [id, entry] : entries_) unreported.push_back(HideUrlLine(entry.taskID, entry.unusableUrlLine));
  }
  for (const std::string& shownID : unreported) {
    workerlog::log::Logger.Warn("[taskid:%s] result not yet confirmed by the task service at the stop", shownID);
  }
  for (const Claimed* task : unanswered) {
    workerlog::log::Logger.Warn(
        "[taskid:%s] hand back unanswered at the stop: the task service hands the task out again once its lease "
        "runs out",
        HideUrlLine(task->entry.taskID, task->entry.unusableUrlLine));
  }
  for (const Claimed* task : unaborted) {
    workerlog::log::Logger.Warn("[taskid:%s] abort of its multipart upload unanswered at the stop",
                                HideUrlLine(task->entry.taskID, task->entry.unusableUrlLine));
  }
  return count;
}

void HeldTasks::release(uint64_t id) {
  std::lock_guard lock(mu_);
  if (auto found = entries_.find(id); found != entries_.end()) {
    schedule_.erase({found->second.due, id});
    entries_.erase(found);
    notifyShrunkLocked();
  }
}

void HeldTasks::notifyShrunkLocked() {
  // waitingFor_ holds the count each waiter wants, and a notify is sent only when at least one
  // waiter can go on. For example, with waiters at 3 and 0, holding 3 wakes them but holding 4
  // does not.
  if (!waitingFor_.empty() && entries_.size() <= *waitingFor_.rbegin()) changed_.notify_all();
}

size_t HeldTasks::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

std::optional<size_t> HeldTasks::WaitUntilAtMost(size_t count, std::stop_token stop) {
  std::unique_lock lock(mu_);
  return waitUntilAtMostLocked(lock, count, stop);
}

std::optional<size_t> HeldTasks::WaitToFetch(size_t count, std::stop_token stop) {
  std::unique_lock lock(mu_);
  const std::optional<size_t> held = waitUntilAtMostLocked(lock, count, stop);
  // Looked at under the lock WaitUntilNoneFor takes: a drain that began after the stop either
  // sees this fetch under way or none is made.
  if (!held || stop.stop_requested()) return std::nullopt;
  // Marks a fetch as under way until Add takes its batch. This keeps WaitUntilNoneFor from seeing
  // "none" between the fetch's wait and its tasks arriving.
  fetching_ = true;
  return held;
}

std::optional<size_t> HeldTasks::waitUntilAtMostLocked(std::unique_lock<std::mutex>& lock, size_t count,
                                                       std::stop_token stop) {
  // Registers this waiter's threshold for notifyShrunkLocked. It is removed by iterator, so an
  // equal count registered by another waiter stays.
  const auto waiting = waitingFor_.insert(count);
  const bool shrunk = changed_.wait(lock, stop, [&] { return entries_.size() <= count; });
  waitingFor_.erase(waiting);
  if (!shrunk) return std::nullopt;
  return entries_.size();
}

bool HeldTasks::WaitUntilNoneFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // Registered as 0, so notifyShrunkLocked wakes this drain when the last entry goes.
  const auto waiting = waitingFor_.insert(0);
  const bool none = platform::WaitUntil(clock_, changed_, lock, clock_.MonotonicNow() + timeout,
                                        [this] { return entries_.empty() && !fetching_; });
  waitingFor_.erase(waiting);
  return none;
}

HeldTasks::Handle& HeldTasks::Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    // Releases the task this handle held before taking over the other's, as the destructor would.
    if (owner_ != nullptr) owner_->release(id_);
    owner_ = std::exchange(other.owner_, nullptr);
    id_ = other.id_;
  }
  return *this;
}

HeldTasks::Handle::~Handle() {
  if (owner_ != nullptr) owner_->release(id_);
}

void HeldTasks::Handle::Started(uint32_t logID) {
  std::lock_guard lock(owner_->mu_);
  // Has no effect once the task is gone; otherwise later renewal log lines carry this log id.
  if (auto found = owner_->entries_.find(id_); found != owner_->entries_.end()) found->second.logID = logID;
}

std::shared_ptr<TransferControl> HeldTasks::Handle::control() const {
  std::lock_guard lock(owner_->mu_);
  auto found = owner_->entries_.find(id_);
  // A task handed back already gets a control of its own, cancelled.
  if (found != owner_->entries_.end()) return found->second.control;
  auto cancelled = std::make_shared<TransferControl>();
  cancelled->Cancel();
  return cancelled;
}

// False when the task was released or already claimed, for example by HandBackAll at the stop.
bool HeldTasks::Handle::TakeReport() { return owner_->claim(id_).has_value(); }

void HeldTasks::Handle::HandBack(std::string_view why) {
  if (auto claimed = owner_->claim(id_)) (void)owner_->sendHandBack(claimed->entry, why);
}

}  // namespace worker
