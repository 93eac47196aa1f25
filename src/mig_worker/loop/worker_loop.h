#pragma once

// loop/: fetching tasks and seeing each through. The fetch loop, the task RPC client, lease
// renewal before and during a transfer, the online-task table, the runner pool and the
// transfer thread that runs one task and reports it with its access-log line. Uses
// transfer/ and every folder below it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "common/task_info.h"
#include "mig_worker/loop/interruptible_sleep.h"
#include "mig_worker/loop/lease_renewal.h"
#include "mig_worker/loop/online_tasks.h"
#include "mig_worker/loop/runner_pool.h"
#include "mig_worker/loop/task_client.h"
#include "mig_worker/loop/transfer_thread.h"
#include "platform/error.h"

namespace worker {

// The worker's engine as the process entry drives it: PreRenewTask and Run each on a
// thread of its own, Stop on a shutdown signal.
class Worker {
 public:
  virtual ~Worker() = default;
  // Renews the leases of fetched tasks that have not started, every RenewTaskInterval.
  virtual void PreRenewTask() = 0;
  // The fetch loop; returns after Stop, once the pass under way has queued its tasks.
  virtual void Run() = 0;
  // Ends the fetch loop; running transfers go on.
  virtual void Stop() = 0;
};

struct WorkerSettings {
  std::chrono::milliseconds renewTaskInterval{0};
  std::chrono::milliseconds rpcRequestInterval{0};      // pause after a fetch the agent could not fill
  std::chrono::milliseconds rpcFreeRequestInterval{0};  // pause after one that brought none
  int64_t maxTasks = 0;                                 // the most tasks one fetch asks for
  std::string clientIP;
};

// The settings from Cfg and the client IP found at start-up.
WorkerSettings WorkerSettingsFromCfg();

// The fetch loop's pause between fetches; false when it ended because of the stop.
using FetchPause = std::function<bool(std::stop_token, std::chrono::milliseconds)>;

// Keeps the runners' queue at most a slot's worth deep beyond the slots: it fetches once the
// queue has run low, for the free slots and a slot's worth more, so that few fetched tasks
// wait while another worker could run them; once a fetch is answered in full it fetches
// again as soon as the queue runs low, and it pauses only when the agent had less to give.
class MigrationWorker final : public Worker {
 public:
  MigrationWorker(WorkerSettings settings, std::unique_ptr<MigrationClient> migrationClient,
                  FetchPause pause = SleepUnlessStopped);
  // Shutdown()
  ~MigrationWorker() override;

  void PreRenewTask() override;
  void Run() override;
  void Stop() override;
  // Ends the pre-renewal loop and waits until every started transfer has reported. Run must
  // have returned; the process entry, which exits instead, never needs it.
  void Shutdown();

  // The pause the fetch loop takes after its latest fetch: none after a fetch answered in full.
  std::chrono::milliseconds rpcRequestInterval() const { return rpcRequestInterval_.load(); }

 private:
  std::chrono::milliseconds pauseAfter(int64_t asked, size_t got) const;
  // Waits until no more transfers are queued or running than there are slots; how many
  // are, or nothing once `stop` is asked.
  std::optional<int64_t> waitUntilQueueRunsLow(std::stop_token stop);
  void admit(common::TaskInfo taskInfo);
  // On a runner: the slot, the byte charge, the transfer.
  void runTransfer(common::TaskInfo taskInfo);
  void transferStarted();
  void transferEnded();

  const WorkerSettings settings_;
  const std::unique_ptr<MigrationClient> migrationClient_;
  const FetchPause pause_;
  OnlineTasks onlineTasks_;
  LeaseRenewer leases_;
  const TransferServices services_;
  std::atomic<std::chrono::milliseconds> rpcRequestInterval_;
  std::stop_source stopped_;
  std::stop_source closing_;

  std::mutex transfers_mu_;
  std::condition_variable_any transfers_changed_;
  int64_t running_transfers_ = 0;  // queued for a runner or running
  const int64_t slots_;            // the transfer slots, at least one; as many runners
  RunnerPool runners_;  // last: its threads end before what their transfers use goes
};

// Connects to Cfg's MigrationServer and makes the worker; the connection's error is returned.
platform::Result<std::unique_ptr<Worker>> NewMigrationWorker();

}  // namespace worker
