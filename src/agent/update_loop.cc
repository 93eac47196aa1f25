#include "agent/config.h"
#include "agent/dispatcher.h"
#include "agent/json_record.h"
#include "agent/slice_reader.h"
#include "logging/agentlog/log.h"
#include "nuv-sdk/nuv/body.h"

namespace agent {
namespace {

using agentlog::log::Logger;

}  // namespace

void Dispatcher::TaskUpdateLoop() {
  WakeUp& wake = *sleeper_.report;
  while (!stop_.load()) {
    const auto start = std::chrono::steady_clock::now();
    const ProgressReport report = updateDispatchCheckPoint();
    int64_t failures = 0;
    while (!report.empty() && !stop_.load()) {
      auto sent = taskUpdate(report);
      if (sent) break;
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
    stopGenerator_.store(false);
    Logger.Info("end of a round of update tasks in %f seconds",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    // A slice whose last task ended is reported at once, so the master can name the next.
    wake.WaitFor(deps_.timings.report_interval);
  }
}

platform::Result<void> Dispatcher::Stop() {
  stop_.store(true);
  sleeper_.Wake();
  const AgentQuitReqConfig request{generator_.agentToken()};
  auto body = nuv::NewBodyFromBytes(MarshalJson(request));
  if (!body) return std::unexpected(Logger.Error("init quit task info body err: %s", body.error().Message()));
  if (auto quit = deps_.master->agentQuitTask(*body); !quit) {
    return std::unexpected(Logger.Error("agent query server quit err: %s", quit.error().Message()));
  }
  std::lock_guard generator_lock(generator_.mutex());
  for (const auto& [id, record] : generator_.dispatchMap()) {
    std::lock_guard lock(record->TaskBuffer.Mu);
    if (const std::optional<std::string> path = SliceToDeleteWithRecord(*record, Cfg.Agent.DataPath)) {
      if (auto removed = RemoveSliceFile(*path); !removed) {
        Logger.Error("[task:%s] try delete local data file %s err: %s", id, *path, removed.error().Message());
      } else {
        Logger.Trace("[task:%s] try delete local data file %s success", id, *path);
      }
    }
    RemoveMigrationDir(id, Cfg.Agent.DataPath);
  }
  Logger.Info("agent query server quit success");
  return {};
}

}  // namespace agent
