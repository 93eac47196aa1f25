#include "agent/config.h"
#include "agent/dispatcher.h"
#include "agent/slice_file.h"
#include "agent/slice_reader.h"
#include "logging/agentlog/log.h"

namespace agent {
namespace {

using agentlog::log::Logger;

}  // namespace

void Dispatcher::TaskUpdateLoop() {
  WakeUp& wake = *sleeper_.report;
  while (!stop_.load()) {
    const auto start = std::chrono::steady_clock::now();
    {
      std::lock_guard turn(reportTurn_);
      if (stop_.load()) break;  // the stop's last report walks what is left
      ProgressReport report = updateDispatchCheckPoint();
      int64_t failures = 0;
      bool delivered = report.empty();
      while (!delivered && !stop_.load()) {
        auto sent = taskUpdate(report);
        if (sent) {
          delivered = true;
          break;
        }
        const int64_t limit = LoadShared(Cfg.Agent.StopGenWhenMaxRetry);
        if (failures < limit) {
          ++failures;
        } else {
          Logger.Error("the number of failed requests to the server has reached %d times, will stop task generator",
                       limit);
          stopGenerator_.store(true);
        }
        Logger.Error("query server update task err: %s, will retry in 1 second", sent.error().Message());
        wake.SleepFor(deps_.timings.report_retry);
      }
      // The walk took these results off the ledgers: the stop's last report carries them.
      if (!delivered) {
        unsentReport_ = std::move(report);
      } else {
        removeFilesOfDoneMigrations(report);
      }
    }
    stopGenerator_.store(false);
    Logger.Info("end of a round of update tasks in %f seconds",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    // A slice whose last task ended is reported at once, so the master can name the next.
    wake.WaitFor(deps_.timings.report_interval);
  }
}

void Dispatcher::sendLastReport(std::chrono::steady_clock::time_point deadline) {
  // A report in flight on the ordinary client may take longer than the stop can wait; it
  // then carries what it walked, and what came after is reported again after a restart.
  std::unique_lock turn(reportTurn_, std::defer_lock);
  if (!turn.try_lock_until(deadline)) {
    Logger.Warn("agent last progress report skipped: a progress report is still in flight");
    return;
  }
  ProgressReport report = std::move(unsentReport_);
  unsentReport_.clear();
  // The walk adds no more failed objects than one report may carry with those already in it.
  MergeReports(report, updateDispatchCheckPoint(&report));
  if (report.empty()) return;
  const auto left = std::chrono::round<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
  if (left < std::chrono::seconds(1)) {
    Logger.Warn("agent last progress report skipped: no time left before the quit");
    return;
  }
  if (auto sent = sendReport(report, *deps_.master->WithStopLimits(left)); !sent) {
    Logger.Error("agent last progress report err: %s", sent.error().Message());
    return;
  }
  Logger.Info("agent last progress report success");
}

void Dispatcher::removeFilesOfDoneMigrations(const ProgressReport& report) {
  // Only of records the report was for: the folder of one rebuilt meanwhile is its successor's.
  const auto reported = generator_.WithRecords([&](const DispatchMap& records, const std::string&) {
    std::vector<std::shared_ptr<MigrationTaskInfo>> current;
    for (const ReportPart& part : report) {
      if (auto record = currentRecord(records, part)) current.push_back(std::move(record));
    }
    return current;
  });
  for (const auto& record : reported) {
    std::lock_guard lock(record->TaskBuffer.Mu);
    if (record->DispcheckPoint.DispatchDone) RemoveMigrationFolder(*record, Cfg.Agent.DataPath);
  }
}

platform::Result<void> Dispatcher::Stop() {
  stop_.store(true);
  sleeper_.Wake();
  // From here on only the stop's own requests reach the master: a report, a listing or a
  // registration in flight ends with the answer it gets, and none of them is sent again.
  deps_.master->Close();
  sendLastReport(std::chrono::steady_clock::now() + deps_.timings.stop_request);
  if (auto quit = generator_.quit(*deps_.master->WithStopLimits(deps_.timings.stop_request)); !quit) return quit;
  // Removing files takes time: the records are copied out so the generator lock is not held
  // meanwhile.
  const DispatchMap records = generator_.WithRecords([](const DispatchMap& held, const std::string&) { return held; });
  for (const auto& [id, record] : records) {
    std::lock_guard lock(record->TaskBuffer.Mu);
    if (const std::optional<std::string> path = SliceToDeleteWithRecord(*record, Cfg.Agent.DataPath)) {
      if (auto removed = RemoveSliceFile(*path); !removed) {
        Logger.Error("[task:%s] try delete local data file %s err: %s", id, *path, removed.error().Message());
      } else {
        Logger.Trace("[task:%s] try delete local data file %s success", id, *path);
      }
    }
    // With what a download cut short by the stop left.
    RemoveMigrationFolder(*record, Cfg.Agent.DataPath);
  }
  Logger.Info("agent query server quit success");
  return {};
}

}  // namespace agent
