/*
 * Runs the generation loop: refresh the records from the master, pick the ready ones, run a
 * dispatch pass, then pause. A pass has the generation thread produce the records inside their
 * daily window into a hand-over queue, while DispatchConcurrency consumer threads run
 * dispatchRecord on them. Consumers record into the shared PassOutcome whether a migration wants
 * pool room and the earliest time one can go on; waitAfterPass turns this into the pause. The
 * constructor hooks the pool's room listener, the listings' end callback and the clock watch to
 * the generation WakeUp, each with its own wake reason.
 */
#include <ctime>
#include <optional>
#include <system_error>
#include <thread>

#include "agent/config.h"
#include "agent/dispatcher.h"
#include "logging/agentlog/log.h"

namespace agent {
namespace {

using agentlog::log::Logger;

// Records with this RunningStatus are skipped by every pass.
constexpr int64_t kStatusExcluded = 3;
constexpr int kMinutesPerDay = 1440;

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Converts the current time to local time. For example, 13:45 gives 13*60+45 = 825.
int LocalMinuteOfDay() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_hour * 60 + local.tm_min;
}

Dispatcher::Dispatcher(AgentGenerator& generator, DispatchDeps deps)
    : generator_(generator),
      deps_(std::move(deps)),
      listings_(deps_.clock, {deps_.timings.listing_retry, deps_.timings.after_pass},
                [wake = sleeper_.generation](bool listed) { wake->Notify(listed ? kListingEnded : kListingFailed); }) {
  deps_.tasks.SetRoomListener([wake = sleeper_.generation] { wake->Notify(kPoolRoom); });
  clockMoved_ = std::make_shared<const std::function<void()>>([wake = sleeper_.generation] { wake->Wake(); });
  deps_.clock.Watch(clockMoved_);
}

// Lock-free minimum. If consumers note 4000 and then 3000 against kNothingDue, dueAt ends at 3000
// in either order. A failed compare-exchange reloads earliest and retries only while millis is
// still smaller.
void Dispatcher::PassOutcome::NoteDue(int64_t millis) {
  int64_t earliest = dueAt.load();
  while (millis < earliest && !dueAt.compare_exchange_weak(earliest, millis)) {
  }
}

std::vector<std::shared_ptr<MigrationTaskInfo>> Dispatcher::readyRecords() {
  std::vector<std::shared_ptr<MigrationTaskInfo>> ready;
  for (const auto& [id, record] : generator_.RecordsOnGenerationThread()) {
    std::lock_guard lock(record->TaskBuffer.Mu);
    if (record->RunningStatus == kStatusExcluded) continue;
    const size_t pending = record->TaskBuffer.LocalTaskBuffer.size();
    const bool dispatched = record->DispcheckPoint.CurrentSliceDispatchDone;
    // A record is skipped only once its current slice is dispatched and its buffer is empty.
    // Buffered tasks that still need to move keep it ready.
    if (dispatched && pending == 0) continue;
    Logger.Trace("[task:%s] dispatch status %t, transfer task buffer len %d", id, dispatched, pending);
    ready.push_back(record);
  }
  return ready;
}

void Dispatcher::TaskGeneratorLoop() {
  Logger.Trace("task genenrator loop start");
  WakeUp& wake = *sleeper_.generation;
  // The records are refreshed from the master as often as the loop's longest pauses would:
  // a pass woken early by the pool, a budget or a failed listing works on the records it has.
  // A finished listing needs the master's word on its slices, so it refreshes at once.
  std::optional<std::chrono::steady_clock::time_point> refreshed;
  std::chrono::milliseconds refresh_every = deps_.timings.after_pass;
  unsigned woken = 0;
  while (!stop_.load()) {
    const auto start = std::chrono::steady_clock::now();
    // For example, with after_pass at 10000 ms, a pass woken by the pool after 3 s reuses the
    // records; a refresh comes once 10 s have passed since the last one, or at once on
    // kListingEnded.
    if (!refreshed || (woken & kListingEnded) != 0 || start - *refreshed >= refresh_every) {
      if (auto refresh = generator_.updateDispatchTasks(); !refresh) {
        Logger.Error("update dispatch tasks err: %s", refresh.error().Message());
        // Clearing refreshed makes the next turn refresh whatever woke it.
        refreshed.reset();
        woken = 0;
        wake.SleepFor(deps_.timings.idle);
        continue;
      }
      refreshed = start;
    }
    // Checked after the refresh, so the records stay current while generation is paused.
    if (stopGenerator_.load()) {
      Logger.Info("agent task generator stop");
      woken = 0;
      wake.SleepFor(deps_.timings.paused);
      continue;
    }
    const auto ready = readyRecords();
    Logger.Trace("local has %d tasks ready for dispatch", ready.size());
    if (ready.empty()) {
      // With nothing ready, refreshes follow the idle pause, for example every 5000 ms instead of
      // 10000.
      refresh_every = deps_.timings.idle;
      woken = wake.WaitFor(deps_.timings.idle);
      continue;
    }
    Logger.Trace("agent ready for dispatch task num is %d", ready.size());
    refresh_every = deps_.timings.after_pass;
    dispatchPass(ready);
    Logger.Trace("now the task manger info: %s", deps_.tasks.GetTaskPoolInfo());
    Logger.Trace("end of a round of dispatch tasks in %f seconds", SecondsSince(start));
    woken = waitAfterPass();
  }
}

unsigned Dispatcher::waitAfterPass() {
  WakeUp& wake = *sleeper_.generation;
  // Fires at once when the pool has room already.
  if (outcome_.wantsRoom.load()) deps_.tasks.NotifyWhenRoom();
  const int64_t due = outcome_.dueAt.load();
  if (due == PassOutcome::kNothingDue) return wake.WaitFor(deps_.timings.after_pass);
  // When a migration can go on is known: the pause ends then, without looking at the clock
  // in between.
  return wake.WaitFor(
      deps_.timings.after_pass, [&] { return deps_.clock.MonotonicMillis() >= due; }, deps_.clock.SteadyTimeOf(due));
}

void Dispatcher::dispatchPass(const std::vector<std::shared_ptr<MigrationTaskInfo>>& ready) {
  outcome_.Reset();
  RecordQueue queue;
  // At least one consumer is used, even when the setting is 0 or negative.
  const int64_t consumers = std::max<int64_t>(Cfg.Agent.DispatchConcurrency, 1);
  std::vector<std::jthread> threads;
  for (int64_t i = 0; i < consumers; ++i) {
    try {
      threads.emplace_back([this, &queue] { dispatchConsumer(queue); });
    } catch (const std::system_error& e) {
      Logger.Error("start dispatch consumer err: %s", e.what());
      break;
    }
  }
  // The generation thread is the producer: it waits for the consumers anyway.
  if (!threads.empty()) dispatchProducer(queue, ready);
  // Closing lets the consumers' Take return empty. The threads are destroyed before the queue,
  // being declared after it, so each jthread is joined while the queue still exists, and
  // dispatchPass returns only after every turn has ended.
  queue.Close();
}

void Dispatcher::dispatchProducer(RecordQueue& queue, const std::vector<std::shared_ptr<MigrationTaskInfo>>& ready) {
  const int m = deps_.minute_of_day();
  // y is the current minute taken as belonging to the day before. A window with begin -120 and end
  // 360 admits 23:00: m is 1380, which fails, but y is -60, which passes.
  const int y = m - kMinutesPerDay;
  for (const auto& record : ready) {
    const int64_t begin = record->DailyStartTime;
    const int64_t end = record->DailyEndTime;
    if ((begin <= m && m <= end) || (begin <= y && y <= end)) {
      // A refused Put means the queue was closed, so the producer stops.
      if (!queue.Put(record)) return;
    } else {
      Logger.Info("[task:%s] now: [%d or %d] not in migrate section: [%d, %d]", record->TaskID, m, y, begin, end);
    }
  }
}

void Dispatcher::dispatchConsumer(RecordQueue& queue) {
  while (auto record = queue.Take()) dispatchRecord(**record);
}

}  // namespace agent
