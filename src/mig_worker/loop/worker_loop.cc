#include "mig_worker/loop/worker_loop.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "logging/workerlog/log.h"
#include "mig_worker/budget/quota.h"
#include "mig_worker/budget/transfer_slots.h"
#include "mig_worker/codes/tables.h"
#include "mig_worker/config/config.h"
#include "mig_worker/setup/static_init.h"
#include "mig_worker/transfer/attempt_result.h"
#include "mig_worker/transfer/logged_task.h"

namespace worker {

WorkerSettings WorkerSettingsFromCfg() {
  return WorkerSettings{.renewTaskInterval = std::chrono::seconds(Cfg.Worker.RenewTaskInterval),
                        .rpcRequestInterval = std::chrono::milliseconds(Cfg.Worker.RPCRequestInterval),
                        .rpcFreeRequestInterval = std::chrono::milliseconds(Cfg.Worker.RPCFreeRequestInterval),
                        .maxTasks = Cfg.Worker.MaxTasks,
                        .clientIP = ClientLocalIP()};
}

platform::Result<std::unique_ptr<Worker>> NewMigrationWorker(std::stop_token stop) {
  WorkerSettings settings = WorkerSettingsFromCfg();
  auto client = NewMigrationClient(Cfg.Worker.MigrationServer,
                                   WorkerIdentity{.SecurityToken = Cfg.Worker.SecurityToken, .ClientIP = settings.clientIP},
                                   {.stop = std::move(stop)});
  if (!client) return platform::Fail(client.error());
  return std::unique_ptr<Worker>(std::make_unique<MigrationWorker>(std::move(settings), std::move(*client)));
}

MigrationWorker::MigrationWorker(WorkerSettings settings, std::unique_ptr<MigrationClient> migrationClient,
                                 FetchPause pause, RunnerPool::ThreadStarter startThread)
    : settings_(std::move(settings)),
      migrationClient_(std::move(migrationClient)),
      pause_(std::move(pause)),
      held_(*migrationClient_, settings_.renewTaskInterval, settings_.clientIP,
            // The fetch loop holds at most twice the slots.
            2 * static_cast<size_t>(std::max<int64_t>(MaxConcurrencyCh().Capacity(), 1))),
      services_{.client = *migrationClient_, .clientIP = settings_.clientIP, .stopping = stopped_.get_token()},
      rpcRequestInterval_(settings_.rpcRequestInterval),
      slots_(std::max<int64_t>(MaxConcurrencyCh().Capacity(), 1)),
      runners_(static_cast<size_t>(slots_), std::move(startThread)) {}

MigrationWorker::~MigrationWorker() { Shutdown(); }

void MigrationWorker::Stop() { stopped_.request_stop(); }

void MigrationWorker::Shutdown() {
  closing_.request_stop();
  held_.WaitUntilAtMost(0, {});
}

bool MigrationWorker::WaitUntilIdle(std::chrono::milliseconds timeout) { return held_.WaitUntilNoneFor(timeout); }

void MigrationWorker::HandBackAll() {
  // The store and the agent get this long for the aborts and hand-backs, all at once: the
  // stop ends soon after ShutdownTimeout whatever they do.
  constexpr auto kHandBackBound = std::chrono::seconds(3);
  if (const HeldTasks::HandBackCount count = held_.HandBackAll(kWorkerStopping, kHandBackBound); count.tasks > 0) {
    workerlog::log::Logger.Info(
        "%d tasks still held at the deadline were given back: %d taken by the task service, %d not confirmed",
        count.tasks, count.confirmed, count.tasks - count.confirmed);
  }
}

void MigrationWorker::PreRenewTask() { held_.RenewUntil(closing_.get_token()); }

void MigrationWorker::Run() {
  const std::stop_token stop = stopped_.get_token();
  while (!stop.stop_requested()) {
    // Tasks for the free slots and a slot's worth more, queued for the runners: a runner
    // that ends a transfer takes the next task at once, without a round trip to the agent
    // or a hand-over between threads, and one fetch serves several transfers. A longer
    // queue would sit leased here while an idle worker could run it.
    const std::optional<size_t> held = held_.WaitToFetch(static_cast<size_t>(slots_), stop);
    if (!held) break;
    const int64_t asked = std::min(settings_.maxTasks, 2 * slots_ - static_cast<int64_t>(*held));
    std::vector<common::TaskInfo> tasks = migrationClient_->getTask(asked);
    rpcRequestInterval_ = pauseAfter(asked, tasks.size());
    workerlog::log::Logger.Info("migration-worker request %d tasks, get %d tasks actually", asked, tasks.size());
    // Renewed from here on, whatever becomes of them; after a stop, handed back.
    std::vector<HeldTasks::Handle> handles = held_.Add(tasks);
    for (size_t i = 0; i < tasks.size(); ++i) admit(std::move(tasks[i]), std::move(handles[i]));
    if (const auto pause = rpcRequestInterval_.load(); pause.count() > 0) pause_(stop, pause);
  }
  handBackQueued();
  workerlog::log::Logger.Info("worker stoped");
}

std::chrono::milliseconds MigrationWorker::pauseAfter(int64_t asked, size_t got) const {
  // Without a free interval (RPCFreeRequestInterval missing from agent.conf, or 0) an idle
  // worker, or one whose agent is gone, would fetch or dial in a busy loop.
  constexpr std::chrono::milliseconds kLeastFreePause{10};
  if (got == 0) return std::max(settings_.rpcFreeRequestInterval, kLeastFreePause);
  if (static_cast<int64_t>(got) < asked) return settings_.rpcRequestInterval;
  // The agent may hold more: the next fetch waits only for a free slot.
  return std::chrono::milliseconds(0);
}

void MigrationWorker::admit(common::TaskInfo taskInfo, HeldTasks::Handle held) {
  {
    std::lock_guard lock(queue_mu_);
    queue_.emplace_back(std::move(taskInfo), std::move(held));
  }
  if (runners_.Submit([this] { runNext(); })) return;
  // No runner runs and none could be started, so no runner takes the task out meanwhile.
  Queued dropped = [this] {
    std::lock_guard lock(queue_mu_);
    Queued last = std::move(queue_.back());
    queue_.pop_back();
    return last;
  }();
  workerlog::log::Logger.Error("[taskid:%s] cannot start the transfer thread",
                               HideUrlLine(dropped.first.TaskID, UnusableUrlLine(dropped.first)));
  dropped.second.HandBack("the worker cannot start a transfer thread, resend to task service");
}

void MigrationWorker::runNext() {
  std::optional<Queued> next;
  {
    std::lock_guard lock(queue_mu_);
    if (queue_.empty()) return;  // handed back by the stop
    next.emplace(std::move(queue_.front()));
    queue_.pop_front();
  }
  runTransfer(std::move(next->first), next->second);
  // The slot and the charges are back before the task stops being held.
}

void MigrationWorker::handBackQueued() {
  std::deque<Queued> queued;
  {
    std::lock_guard lock(queue_mu_);
    queued.swap(queue_);
  }
  for (auto& [taskInfo, held] : queued) held.HandBack(kWorkerStopping);
}

void MigrationWorker::runTransfer(common::TaskInfo taskInfo, HeldTasks::Handle& held) {
  // Every task takes its slot before its byte charge and its memory charge after both. A URL
  // task learns its size only once it holds its slot; were a sized task to take its bytes
  // before a slot, it could wait for a slot that such URL tasks hold while they wait for the
  // bytes it holds, for good.
  const std::stop_token stop = stopped_.get_token();
  TransferSlots& slots = MaxConcurrencyCh();
  workerlog::log::Logger.Info("check max concurrency, current concurrency: %d", slots.Held());
  const std::optional<TransferSlot> slot = TransferSlot::Take(slots, stop);
  if (!slot) return held.HandBack(kWorkerStopping);
  workerlog::log::Logger.Info("max concurrency avaliable, current concurrency: %d", slots.Held());

  QuotaCharges charges(DefaultFlowControl());
  const bool sized = taskInfo.SrcType != MigrateFromHTTPToYOT;
  if ((sized && !charges.TakeBytes(taskInfo.ObjectSize, stop)) || stop.stop_requested()) {
    return held.HandBack(kWorkerStopping);
  }
  doTask(std::move(taskInfo), charges, held, services_);
}

}  // namespace worker
