#pragma once

// loop/: fetching tasks and seeing each through. The fetch loop, the task RPC client, the
// table of held tasks that renews their leases and hands them back at a shutdown, the runner
// pool and the transfer thread that runs one task and reports it with its access-log line.
// Uses transfer/ and every folder below it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "common/task_info.h"
#include "mig_worker/loop/held_tasks.h"
#include "mig_worker/loop/runner_pool.h"
#include "mig_worker/loop/task_client.h"
#include "mig_worker/loop/transfer_thread.h"
#include "mig_worker/setup/interruptible_sleep.h"
#include "platform/error.h"

namespace worker {

// The worker's engine as the process entry drives it: PreRenewTask and Run each on a
// thread of its own; on a shutdown signal Stop, then WaitUntilIdle until the drain's
// deadline, then HandBackAll.
class Worker {
 public:
  virtual ~Worker() = default;
  // Renews the lease of every task the worker holds, every RenewTaskInterval, from its fetch
  // until its result is sent.
  virtual void PreRenewTask() = 0;
  // The fetch loop; returns after Stop, once the tasks that had not started are handed back.
  virtual void Run() = 0;
  // Ends the fetch loop. No transfer starts from then on: every fetched task that has not
  // started goes back to the task service. Running transfers go on.
  virtual void Stop() = 0;
  // Waits at most `timeout` until the worker holds no task and no fetch waits for the
  // agent's answer, whose tasks the agent has leased to it; true then.
  virtual bool WaitUntilIdle(std::chrono::milliseconds timeout) = 0;
  // At the drain's deadline: cancels the transfers still running, aborts their multipart
  // uploads and hands every task still held back to the task service.
  virtual void HandBackAll() = 0;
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
                  FetchPause pause = SleepUnlessStopped,
                  RunnerPool::ThreadStarter startThread = &RunnerPool::StartThread);
  // Shutdown()
  ~MigrationWorker() override;

  void PreRenewTask() override;
  void Run() override;
  void Stop() override;
  bool WaitUntilIdle(std::chrono::milliseconds timeout) override;
  void HandBackAll() override;
  // Ends the pre-renewal loop and waits until the worker holds no task: every started transfer
  // has reported. Run must have returned; the process entry, which exits instead, never needs
  // it.
  void Shutdown();

  // The pause the fetch loop takes after its latest fetch: none after a fetch answered in full.
  std::chrono::milliseconds rpcRequestInterval() const { return rpcRequestInterval_.load(); }

 private:
  using Queued = std::pair<common::TaskInfo, HeldTasks::Handle>;

  std::chrono::milliseconds pauseAfter(int64_t asked, size_t got) const;
  // Queues the task for the next free runner.
  void admit(common::TaskInfo taskInfo, HeldTasks::Handle held);
  // On a runner: the next queued task, if the stop has left one.
  void runNext();
  // The slot, the byte charge, the transfer.
  void runTransfer(common::TaskInfo taskInfo, HeldTasks::Handle& held);
  void handBackQueued();

  const WorkerSettings settings_;
  const std::unique_ptr<MigrationClient> migrationClient_;
  const FetchPause pause_;
  std::stop_source stopped_;
  std::stop_source closing_;
  HeldTasks held_;  // from its fetch until its result, every task: queued, starting or running
  const TransferServices services_;
  std::atomic<std::chrono::milliseconds> rpcRequestInterval_;
  const int64_t slots_;  // the transfer slots, at least one; as many runners

  std::mutex queue_mu_;
  std::deque<Queued> queue_;  // admitted, no runner has taken them yet
  RunnerPool runners_;  // last: its threads end before what their transfers use goes
};

// Connects to Cfg's MigrationServer as a worker starting up and makes the worker; the
// connection's error is returned. `stop` ends the tries to connect.
platform::Result<std::unique_ptr<Worker>> NewMigrationWorker(std::stop_token stop = {});

}  // namespace worker
