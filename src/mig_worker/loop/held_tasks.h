#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/codes.h"
#include "common/task_info.h"
#include "mig_worker/loop/runner_pool.h"
#include "mig_worker/loop/task_client.h"
#include "mig_worker/transfer/transfer_control.h"
#include "platform/clock.h"
#include "platform/clock_wait.h"

namespace worker {

// Every task the worker holds, from its fetch until its result is sent. Each lease is renewed
// one `period` after the fetch and then one period after its last renewal went out (once its
// answer is in, should that take longer), whatever the task is doing meanwhile (waiting for a
// runner, a slot or a quota, its set-up, its transfer), so that the agent never hands out
// again a task this worker still works on. The renewals of different tasks go out side by
// side, each on a thread of its own, so a slow or lost answer holds up no other task's
// renewal. Each task gets one result: the one its transfer sends, or the one a shutdown sends
// when it hands the task back. Renewal failures are only logged.
class HeldTasks {
 public:
  class Handle;

  // `renewalsAtOnce`: the most renewals under way at once, at least the most tasks held.
  // `clock` keeps the periods, the bounds and the waits; it outlives the table.
  HeldTasks(MigrationClient& client, std::chrono::milliseconds period, std::string clientIP,
            size_t renewalsAtOnce, const platform::Clock& clock = platform::SystemClock());
  // Waits for hand-backs still under way on threads of their own.
  ~HeldTasks();
  HeldTasks(const HeldTasks&) = delete;
  HeldTasks& operator=(const HeldTasks&) = delete;

  // Holds the fetched tasks; one handle per task, in their order. Ends the fetch that
  // WaitToFetch began.
  std::vector<Handle> Add(const std::vector<common::TaskInfo>& tasks);

  // Renews the leases as they come due until `stop` is asked.
  void RenewUntil(std::stop_token stop);

  // What HandBackAll achieved by its bound.
  struct HandBackCount {
    size_t tasks = 0;      // held at the call and not reporting: all of them were given back
    size_t confirmed = 0;  // the task service took the hand-back; for the others the lease
                           // runs out on the agent instead
  };
  // Gives back every held task whose result is not being sent: cancels its transfer, sends the
  // result code 19 with `why`, which the agent hands out again later without counting a retry,
  // and beside it aborts the multipart upload that transfer had open (or, while the store is
  // still naming it, once it has named it). The hand-backs and aborts run side by side, so one
  // slow answer holds up no other; returns by `bound` whatever the store and the agent do,
  // having logged for each task what reached the agent and what did not.
  HandBackCount HandBackAll(std::string_view why, std::chrono::milliseconds bound);

  size_t size() const;
  // Waits until at most `count` tasks are held: their number, or nothing once `stop` is asked.
  std::optional<size_t> WaitUntilAtMost(size_t count, std::stop_token stop);
  // For the fetch loop: WaitUntilAtMost, after which a fetch counts as under way until Add
  // takes what it brought, as the agent leases those tasks before its answer comes. Nothing,
  // and no fetch, once `stop` is asked.
  std::optional<size_t> WaitToFetch(size_t count, std::stop_token stop);
  // Waits at most `timeout` until no task is held and no fetch is under way; true then.
  bool WaitUntilNoneFor(std::chrono::milliseconds timeout);

  // One held task; the task stops being held when its handle goes.
  class Handle {
   public:
    Handle(Handle&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), id_(other.id_) {}
    Handle& operator=(Handle&& other) noexcept;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle();

    // From now on its renewals are logged with the transfer's log id.
    void Started(uint32_t logID);
    // Shared with the task's transfer, which a shutdown may cancel.
    std::shared_ptr<TransferControl> control() const;
    // Takes the right to send the task's result and ends its renewals; returns once no renewal
    // of it is under way, so none reaches the agent after the result. False when a shutdown
    // has handed the task back.
    [[nodiscard]] bool TakeReport();
    // Sends the task back (result code 19 with `why`) unless a shutdown has already done so.
    void HandBack(std::string_view why);

   private:
    friend class HeldTasks;
    Handle(HeldTasks* owner, uint64_t id) : owner_(owner), id_(id) {}

    HeldTasks* owner_;
    uint64_t id_;
  };

 private:
  using Clock = platform::MonotonicClock;
  struct Entry {
    std::string taskID;
    common::TaskType type = 0;
    int64_t objectSize = 0;       // as fetched; a hand-back reports it
    std::string unusableUrlLine;  // hidden in log lines (logged_task.h)
    std::optional<uint32_t> logID;
    Clock::time_point due;
    bool renewing = false;   // a renewal of it is under way
    bool reporting = false;  // its one result is being sent
    std::shared_ptr<TransferControl> control = std::make_shared<TransferControl>();
  };
  // What sending a task's result needs, taken while the lock is held.
  struct Claimed {
    uint64_t id = 0;
    Entry entry;
  };

  // Marks the entry as reporting and ends its renewals; nothing when it is gone or already
  // reporting. mu_ held.
  std::optional<Claimed> claimLocked(uint64_t id);
  std::optional<Claimed> claim(uint64_t id);
  // Sends the hand-back, within `deadline` when one is given; true when the agent took it.
  bool sendHandBack(const Entry& entry, std::string_view why,
                    std::optional<Clock::time_point> deadline = std::nullopt);
  // Aborts the upload the cancelled transfer has open, or names by `initiatedBy`.
  void abortTakenUpload(TransferControl& control, const std::string& shownID, Clock::time_point initiatedBy) const;
  // Runs the job on a thread of its own, which the destructor waits for.
  void runDetached(std::function<void()> job);
  void release(uint64_t id);
  void renewOne(const Entry& entry);
  // The renewal of `id` sent at `sentAt` has ended: the next is due one period after it.
  void renewalEnded(uint64_t id, Clock::time_point sentAt);

  std::optional<size_t> waitUntilAtMostLocked(std::unique_lock<std::mutex>& lock, size_t count,
                                              std::stop_token stop);
  // Wakes whoever waits on `changed_` for the table to shrink, when it has shrunk far enough
  // for one of them. mu_ held.
  void notifyShrunkLocked();

  MigrationClient& client_;
  const std::chrono::milliseconds period_;
  const std::string clientIP_;
  const platform::Clock& clock_;
  mutable std::mutex mu_;
  // The renewal loop waits on its own, woken only for a first lease, a renewal that ended
  // due sooner than the loop would look, or the stop: a wake per transfer would cost a small
  // object's transfer a context switch or two.
  std::condition_variable_any renewalWake_;
  std::condition_variable_any changed_;  // the table shrank, a renewal or a hand-back ended
  std::map<uint64_t, Entry> entries_;
  std::set<std::pair<Clock::time_point, uint64_t>> schedule_;
  std::multiset<size_t> waitingFor_;  // the sizes the waiters of WaitUntil* wait for
  uint64_t lastID_ = 0;
  bool fetching_ = false;      // a fetch is under way: its tasks are leased before they come
  size_t renewalWaiters_ = 0;  // claims waiting for a renewal under way to end
  size_t detachedJobs_ = 0;   // hand-backs and aborts still running after HandBackAll returned
  platform::ClockWatch clockWatch_;  // wakes the waits when a clock moved by hand moves
  RunnerPool renewers_;       // last: its threads end before what the renewals use goes
};

}  // namespace worker
