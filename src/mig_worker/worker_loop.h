#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "common/task_info.h"
#include "mig_worker/online_tasks.h"
#include "mig_worker/task_client.h"
#include "platform/error.h"

namespace worker {

// The worker's engine as the process entry drives it: PreRenewTask and Run each on a
// thread of its own, Stop on a shutdown signal.
class Worker {
 public:
  virtual ~Worker() = default;
  // Renews the leases of fetched tasks that have not started, every RenewTaskInterval.
  virtual void PreRenewTask() = 0;
  // The fetch loop; returns after Stop, once the pass under way has started its tasks.
  virtual void Run() = 0;
  // Ends the fetch loop; running transfers go on.
  virtual void Stop() = 0;
};

struct WorkerSettings {
  std::chrono::milliseconds renewTaskInterval{0};
  std::chrono::milliseconds rpcRequestInterval{0};      // pause after a fetch that brought tasks
  std::chrono::milliseconds rpcFreeRequestInterval{0};  // pause after one that brought none
  int64_t maxTasks = 0;
  std::string clientIP;
};

// The settings from Cfg and the client IP found at start-up.
WorkerSettings WorkerSettingsFromCfg();

class MigrationWorker final : public Worker {
 public:
  MigrationWorker(WorkerSettings settings, std::unique_ptr<MigrationClient> migrationClient);
  // Shutdown()
  ~MigrationWorker() override;

  void PreRenewTask() override;
  void Run() override;
  void Stop() override;
  // Ends the pre-renewal loop and waits until every started transfer has reported. Run must
  // have returned; the process entry, which exits instead, never needs it.
  void Shutdown();

  // The pause the fetch loop takes after its latest fetch.
  std::chrono::milliseconds rpcRequestInterval() const { return rpcRequestInterval_.load(); }

 private:
  void admit(const common::TaskInfo& taskInfo);
  void transferStarted();
  void transferEnded();

  const WorkerSettings settings_;
  const std::unique_ptr<MigrationClient> migrationClient_;
  OnlineTasks onlineTasks_;
  std::atomic<std::chrono::milliseconds> rpcRequestInterval_;
  std::stop_source stopped_;
  std::stop_source closing_;

  std::mutex transfers_mu_;
  std::condition_variable transfers_done_;
  int64_t running_transfers_ = 0;
};

// Connects to Cfg's MigrationServer and makes the worker; the connection's error is returned.
platform::Result<std::unique_ptr<Worker>> NewMigrationWorker();

}  // namespace worker
