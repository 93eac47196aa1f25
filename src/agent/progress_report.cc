#include <algorithm>

#include "agent/config.h"
#include "agent/dispatcher.h"
#include "agent/json_record.h"
#include "agent/slice_file.h"
#include "common/codes.h"
#include "logging/agentlog/log.h"
#include "nuv-sdk/nuv/body.h"
#include "platform/http/url.h"
#include "platform/sprintf.h"

namespace agent {
namespace {

using agentlog::log::Logger;

// How a URL-list migration names an object in reports: by its URL (only URL lines give a
// task one), or, when the line gave no usable URL, by the text of the line.
std::string ReportedName(const common::TaskOutcome& task) {
  return task.SrcObjectURL.empty() ? task.SrcObjectName : task.SrcObjectURL;
}

// The name in log lines: an unusable URL line is shown without its query and user
// information, which may carry credentials.
std::string LoggedName(const common::TaskOutcome& task) {
  if (!task.ErrTask) return task.SrcObjectName;
  std::string name = task.SrcObjectName.substr(0, task.SrcObjectName.find('?'));
  const size_t authority = name.find("://");
  if (authority == std::string::npos) return name;
  const size_t begin = authority + 3;
  const size_t at = name.find('@', begin);
  if (at != std::string::npos && at < name.find('/', begin)) name.erase(begin, at + 1 - begin);
  return name;
}

// Counts the ended tasks at the front of the migration's ledger into its counters, until the
// item and the `carried` failed objects of a report it joins hold more than
// TaskUpdateMaxFailedNum failed objects.
void WalkFinishedTasks(MigrationTaskInfo& record, UpdateTaskReqItem& item, size_t carried) {
  const std::string& id = record.TaskID;
  ProcessedCount& counts = record.DispcheckPoint.DispatchProcessedCount;
  const int64_t max_failed = LoadShared(Cfg.Agent.TaskUpdateMaxFailedNum);
  common::TaskLedger& generated = *record.TaskBuffer.HasDoneTask;
  while (static_cast<int64_t>(carried + item.FailedTasks.size()) <= max_failed) {
    std::optional<common::TaskOutcome> task = generated.PopEnded();
    if (!task) break;
    if (task->Succeeded) {
      Logger.Debug("[task:%s] %s migration success", id, LoggedName(*task));
      ++counts.TotalFinishedCount;
    } else {
      ++counts.TotalFailCount;
      item.FailedTasks.push_back(
          FailedTaskItem{ReportedName(*task), task->ObjectSize, task->SrcStorageClass, task->ErrorInfo});
      Logger.Warn("[task:%s] [%s %d %s] migration failed: %s", id, LoggedName(*task), task->ObjectSize,
                  task->SrcStorageClass, task->ErrorInfo);
    }
    counts.TotalObjectBytes += task->ObjectSize;
    if (counts.TotalFailCount + counts.TotalFinishedCount == counts.TotalObjectCount) {
      Logger.Trace("[task:%s] reach here", id);
      record.DispcheckPoint.DispatchDone = true;
      record.SnapShotCheckPoint.DispatchDone = true;
    }
    record.SnapShotCheckPoint.DispatchOffset = task->Offset;
  }
  // This report already tells the master of a slice it finished, instead of a later report
  // after a dispatch turn.
  MarkSliceDispatchedOnceCounted(record);
}

// A local slice file that no record names any more would stay in DataPath for good.
void RemoveReplacedSlice(const std::string& id, const std::string& path) {
  if (IsKeptSlice(path)) return;
  if (auto removed = RemoveSliceFile(path); !removed) {
    Logger.Warn("[task:%s] remove local file %s err: %s", id, path, removed.error().Message());
  }
}

// Installs the slice an answer names: the next one once the current is dispatched, else a
// fresh URL for the current one, read on from where reading stopped. True when it installed
// one, which gives the dispatch something to do.
bool ApplyAnswer(MigrationTaskInfo& record, const UpdateResItem& answer) {
  const std::string& id = record.TaskID;
  DispatchCheckPoint& checkpoint = record.DispcheckPoint;
  if (answer.NextURLValid) {
    const bool nextSlice = checkpoint.CurrentSliceDispatchDone;
    if (nextSlice) {
      checkpoint.CurrentSliceReadDone = false;
      checkpoint.Offset = 0;
      record.SnapShotCheckPoint.DispatchOffset = 0;
      record.Acknowledged.Offset = 0;  // the master's record too starts the slice
      checkpoint.CurrentSliceDispatchDone = false;
    }
    const std::optional<std::string> previous = SlicePath(record, Cfg.Agent.DataPath);
    record.ListFileSliceURL = answer.NextSliceFileURL;
    // A fresh URL of the current slice without a name reads on in the file it has.
    if (nextSlice || !answer.NextSliceFileName.empty() || !previous) {
      record.LocalTaskFileName = SliceFileName(record, answer.NextSliceFileName);
    }
    record.IsListFileURLValid = true;
    if (previous && previous != SlicePath(record, Cfg.Agent.DataPath)) RemoveReplacedSlice(id, *previous);
    Logger.Trace("[task:%s] update next slice url: %s, local file name: %s", id,
                 platform::http::RedactUrl(answer.NextSliceFileURL), record.LocalTaskFileName);
  }
  checkpoint.DispatchDone = answer.DispatchDone;
  Logger.Trace("[task:%s] reach 2, disPathDone:%t", id, answer.DispatchDone);
  return answer.NextURLValid;
}

}  // namespace

void MergeReports(ProgressReport& earlier, ProgressReport later) {
  for (ReportPart& part : later) {
    const auto same = std::find_if(earlier.begin(), earlier.end(), [&](const ReportPart& p) {
      return p.item.TaskID == part.item.TaskID && !p.record.owner_before(part.record) &&
             !part.record.owner_before(p.record);
    });
    if (same == earlier.end()) {
      earlier.push_back(std::move(part));
      continue;
    }
    std::vector<FailedTaskItem> failed = std::move(same->item.FailedTasks);
    failed.insert(failed.end(), std::make_move_iterator(part.item.FailedTasks.begin()),
                  std::make_move_iterator(part.item.FailedTasks.end()));
    *same = std::move(part);
    same->item.FailedTasks = std::move(failed);
  }
}

ProgressReport Dispatcher::updateDispatchCheckPoint(const ProgressReport* carried) {
  return generator_.WithRecords([&](const DispatchMap& records, const std::string&) {
    ProgressReport report;
    for (const auto& [id, record] : records) {
      UpdateTaskReqItem item;
      item.Name = record->Name;
      item.TaskID = record->TaskID;
      size_t carriedFailed = 0;
      if (carried != nullptr) {
        for (const ReportPart& part : *carried) {
          if (part.record.lock() == record) carriedFailed += part.item.FailedTasks.size();
        }
      }
      std::lock_guard lock(record->TaskBuffer.Mu);
      WalkFinishedTasks(*record, item, carriedFailed);
      Logger.Trace("[task:%s] dispatch checkpoint update success", id);
      const ProcessedCount& counts = record->DispcheckPoint.DispatchProcessedCount;
      const DispatchCheckPoint& checkpoint = record->DispcheckPoint;
      item.FinishedCount = counts.TotalFinishedCount;
      item.FailedCount = counts.TotalFailCount;
      item.TotalBytes = counts.TotalObjectBytes;
      item.Offset = record->SnapShotCheckPoint.DispatchOffset;
      item.SliceDispatchDone = checkpoint.CurrentSliceDispatchDone;
      item.DispatchDone = record->SnapShotCheckPoint.DispatchDone;
      item.NeedUpdateListURL = !record->IsListFileURLValid || checkpoint.CurrentSliceDispatchDone;
      Logger.Trace("[task%s] reach 4, dispatchDone: %t", id, item.DispatchDone);
      Logger.Trace(
          "[task:%s] update task info [TotalObjectCount: %d, TotalFinishedCount: %d, TotalFailCount: %d, Offset: %d, "
          "CurrentSliceDispatchDone: %t, CurrentSliceReadDone: %t, DispatchDone: %t]",
          id, counts.TotalObjectCount, counts.TotalFinishedCount, counts.TotalFailCount, item.Offset,
          checkpoint.CurrentSliceDispatchDone, checkpoint.CurrentSliceReadDone, checkpoint.DispatchDone);
      report.push_back(ReportPart{std::move(item), record});
    }
    return report;
  });
}

std::shared_ptr<MigrationTaskInfo> Dispatcher::currentRecord(const DispatchMap& records, const ReportPart& part) {
  std::shared_ptr<MigrationTaskInfo> record = part.record.lock();
  const auto found = records.find(part.item.TaskID);
  if (!record || found == records.end() || found->second != record) return nullptr;
  std::lock_guard lock(record->TaskBuffer.Mu);
  return record->SupersededByMaster ? nullptr : record;
}

platform::Result<void> Dispatcher::taskUpdate(const ProgressReport& report) {
  std::string expiredToken;
  auto sent = sendReport(report, *deps_.master, &expiredToken);
  if (!sent && !expiredToken.empty()) {
    // A registration that starts from the master's checkpoints would copy again what the
    // refused report counted: only the token is renewed, and the report goes again with it.
    if (auto renewed = generator_.renewAgentToken(expiredToken); !renewed) {
      Logger.Error("agent token renewal err: %s", renewed.error().Message());
    }
  }
  return sent;
}

platform::Result<void> Dispatcher::sendReport(const ProgressReport& report, AgentClient& via,
                                              std::string* expiredToken) {
  AgentUpdateReqConfig request;
  generator_.WithRecords([&](const DispatchMap& records, const std::string& agentToken) {
    for (const ReportPart& part : report) {
      if (currentRecord(records, part)) {
        request.TaskUpdateInfo.push_back(part.item);
      } else {
        Logger.Info("[task:%s] progress report dropped: the migration was loaded again from the master's checkpoint",
                    part.item.TaskID);
      }
    }
    request.AgentToken = agentToken;
  });
  if (request.TaskUpdateInfo.empty()) return {};
  auto body = nuv::NewBodyFromBytes(MarshalJson(request));
  if (!body) return platform::Fail(Logger.Error("init update task info body err: %s", body.error().Message()));
  auto answer = via.agentUpdataTask(*body);
  if (!answer) return platform::Fail(Logger.Error("query server update task info err: %s", answer.error().Message()));
  if (answer->StatusCode != common::AgentStatusOK) {
    if (answer->StatusCode == common::AgentTokenExpire && expiredToken != nullptr) *expiredToken = request.AgentToken;
    return platform::Fail(platform::Sprintf("query server update ret status code is: %s, message: %s",
                                            common::AgentStatusMap(answer->StatusCode), answer->Message));
  }
  // The master holds what the report carried, also for a migration its answer leaves out.
  const bool installed = generator_.WithRecords([&](const DispatchMap& records, const std::string&) {
    bool any = false;
    for (const ReportPart& part : report) {
      const std::shared_ptr<MigrationTaskInfo> record = currentRecord(records, part);
      if (!record) continue;
      std::lock_guard lock(record->TaskBuffer.Mu);
      record->Acknowledged = ProgressOf(part.item);
      const auto item = std::find_if(answer->Result.begin(), answer->Result.end(),
                                     [&](const UpdateResItem& i) { return i.TaskID == part.item.TaskID; });
      if (item != answer->Result.end()) any = ApplyAnswer(*record, *item) || any;
    }
    return any;
  });
  if (installed) sleeper_.generation->Notify(kSliceInstalled);
  return {};
}

}  // namespace agent
