#include "mig_worker/loop/worker_loop.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "logging/workerlog/log.h"
#include "mig_worker/budget/quota.h"
#include "mig_worker/budget/transfer_slots.h"
#include "mig_worker/loop/interruptible_sleep.h"
#include "mig_worker/setup/config.h"
#include "mig_worker/setup/static_init.h"
#include "mig_worker/setup/tables.h"
#include "mig_worker/transfer/logged_task.h"

namespace worker {

WorkerSettings WorkerSettingsFromCfg() {
  return WorkerSettings{.renewTaskInterval = std::chrono::seconds(Cfg.Worker.RenewTaskInterval),
                        .rpcRequestInterval = std::chrono::milliseconds(Cfg.Worker.RPCRequestInterval),
                        .rpcFreeRequestInterval = std::chrono::milliseconds(Cfg.Worker.RPCFreeRequestInterval),
                        .maxTasks = Cfg.Worker.MaxTasks,
                        .clientIP = ClientLocalIP()};
}

platform::Result<std::unique_ptr<Worker>> NewMigrationWorker() {
  WorkerSettings settings = WorkerSettingsFromCfg();
  auto client = NewMigrationClient(Cfg.Worker.MigrationServer,
                                   WorkerIdentity{.SecurityToken = Cfg.Worker.SecurityToken, .ClientIP = settings.clientIP});
  if (!client) return platform::Fail(client.error());
  return std::unique_ptr<Worker>(std::make_unique<MigrationWorker>(std::move(settings), std::move(*client)));
}

MigrationWorker::MigrationWorker(WorkerSettings settings, std::unique_ptr<MigrationClient> migrationClient,
                                 FetchPause pause)
    : settings_(std::move(settings)),
      migrationClient_(std::move(migrationClient)),
      pause_(std::move(pause)),
      leases_(*migrationClient_, settings_.renewTaskInterval),
      services_{.client = *migrationClient_,
                .onlineTasks = onlineTasks_,
                .leases = leases_,
                .clientIP = settings_.clientIP},
      rpcRequestInterval_(settings_.rpcRequestInterval),
      slots_(std::max<int64_t>(MaxConcurrencyCh().Capacity(), 1)),
      runners_(static_cast<size_t>(slots_)) {}

MigrationWorker::~MigrationWorker() { Shutdown(); }

void MigrationWorker::Stop() { stopped_.request_stop(); }

void MigrationWorker::Shutdown() {
  closing_.request_stop();
  std::unique_lock lock(transfers_mu_);
  transfers_changed_.wait(lock, [this] { return running_transfers_ == 0; });
}

void MigrationWorker::PreRenewTask() {
  do {
    const size_t left = onlineTasks_.RenewAll(*migrationClient_);
    workerlog::log::Logger.Trace("the number of tasks to be executed online is: %d", left);
  } while (SleepUnlessStopped(closing_.get_token(), settings_.renewTaskInterval));
}

void MigrationWorker::Run() {
  const std::stop_token stop = stopped_.get_token();
  while (!stop.stop_requested()) {
    // Tasks for the free slots and a slot's worth more, queued for the runners: a runner
    // that ends a transfer takes the next task at once, without a round trip to the agent
    // or a hand-over between threads, and one fetch serves several transfers. A longer
    // queue would sit leased here while an idle worker could run it.
    const std::optional<int64_t> inFlight = waitUntilQueueRunsLow(stop);
    if (!inFlight) break;
    const int64_t asked = std::min(settings_.maxTasks, 2 * slots_ - *inFlight);
    std::vector<common::TaskInfo> tasks = migrationClient_->getTask(asked);
    rpcRequestInterval_ = pauseAfter(asked, tasks.size());
    workerlog::log::Logger.Info("migration-worker request %d tasks, get %d tasks actually", asked, tasks.size());
    onlineTasks_.Add(tasks);
    for (common::TaskInfo& taskInfo : tasks) admit(std::move(taskInfo));
    if (const auto pause = rpcRequestInterval_.load(); pause.count() > 0) pause_(stop, pause);
  }
  workerlog::log::Logger.Info("worker stoped");
}

std::optional<int64_t> MigrationWorker::waitUntilQueueRunsLow(std::stop_token stop) {
  std::unique_lock lock(transfers_mu_);
  if (!transfers_changed_.wait(lock, stop, [this] { return running_transfers_ <= slots_; })) return std::nullopt;
  return running_transfers_;
}

std::chrono::milliseconds MigrationWorker::pauseAfter(int64_t asked, size_t got) const {
  if (got == 0) return settings_.rpcFreeRequestInterval;
  if (static_cast<int64_t>(got) < asked) return settings_.rpcRequestInterval;
  // The agent may hold more: the next fetch waits only for a free slot.
  return std::chrono::milliseconds(0);
}

void MigrationWorker::admit(common::TaskInfo taskInfo) {
  const std::string taskID = taskInfo.TaskID;
  const std::string hidden = UnusableUrlLine(taskInfo);
  transferStarted();
  const bool started = runners_.Submit([this, taskInfo = std::move(taskInfo)]() mutable {
    runTransfer(std::move(taskInfo));
    // Slot and charges are back before Shutdown can see the transfer ended.
    transferEnded();
  });
  if (!started) {
    // The lease runs out on the agent, which hands the task out again.
    workerlog::log::Logger.Error("[taskid:%s] cannot start the transfer thread", HideUrlLine(taskID, hidden));
    onlineTasks_.Remove(taskID);
    transferEnded();
  }
}

void MigrationWorker::runTransfer(common::TaskInfo taskInfo) {
  // Every task takes its slot before its byte charge and its memory charge after both. A URL
  // task learns its size only once it holds its slot; were a sized task to take its bytes
  // before a slot, it could wait for a slot that such URL tasks hold while they wait for the
  // bytes it holds, for good.
  TransferSlots& slots = MaxConcurrencyCh();
  workerlog::log::Logger.Info("check max concurrency, current concurrency: %d", slots.Held());
  const TransferSlot slot(slots);
  workerlog::log::Logger.Info("max concurrency avaliable, current concurrency: %d", slots.Held());

  QuotaCharges charges(DefaultFlowControl());
  if (taskInfo.SrcType != MigrateFromHTTPToYOT) {
    charges.TakeBytes(taskInfo.ObjectSize);
    // From here the transfer's own renewal takes over, once its set-up succeeded.
    onlineTasks_.Remove(taskInfo.TaskID);
  }
  doTask(std::move(taskInfo), std::move(charges), services_);
}

void MigrationWorker::transferStarted() {
  std::lock_guard lock(transfers_mu_);
  ++running_transfers_;
}

void MigrationWorker::transferEnded() {
  std::lock_guard lock(transfers_mu_);
  --running_transfers_;
  // The fetch loop waits for the queue to run low, Shutdown for the last transfer.
  if (running_transfers_ <= slots_) transfers_changed_.notify_all();
}

}  // namespace worker
