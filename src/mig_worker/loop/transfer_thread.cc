/*
 * Carries one migration task through key decryption, preparation, quota charges and the transfer,
 * then reports its result to the task service and writes its access-log line. PrepareAndRun turns
 * every way a task can end into a TransferOutcome. doTask asks the held handle whether the report
 * is still its to send; if not, it writes the access log with the hand-back outcome and sends
 * nothing. ServiceRetCode folds the worker's codes into the three values the report carries.
 */
#include "mig_worker/loop/transfer_thread.h"

#include <optional>
#include <utility>

#include "logging/workerlog/log.h"
#include "mig_worker/codes/tables.h"
#include "mig_worker/loop/access_log.h"
#include "mig_worker/loop/logid.h"
#include "mig_worker/transfer/attempt_result.h"
#include "mig_worker/transfer/logged_task.h"
#include "mig_worker/transfer/task_prepare.h"

namespace worker {

namespace {

// The defaults describe a finished transfer; skipped marks a task that preparation found needs no
// transfer.
struct TransferOutcome {
  WorkerErrorCodeType code = YOTOK;
  std::string text = "success";
  bool skipped = false;
};

TransferOutcome Ended(WorkerErrorCodeType code, std::string text) { return {code, std::move(text), false}; }

// The outcome of a task given back: OssArchiveUnfinished, which ServiceRetCode passes through as
// the send-again-later code, with kWorkerStopping as its text.
TransferOutcome HandedBackOutcome() { return Ended(OssArchiveUnfinished, std::string(kWorkerStopping)); }

TransferOutcome PrepareAndRun(common::TaskInfo& taskInfo, uint32_t logID, QuotaCharges& charges,
                              HeldTasks::Handle& held, const TransferServices& services) {
  auto& log = workerlog::log::Logger;
  // A decryption failure is final: InitTaskInstanceError reaches the service as -1.
  if (auto decrypted = TransferTaskRsaDecrypt(taskInfo); !decrypted) {
    log.Warn("[logid:%d] ak or sk rsa decrypt error: %s", logID, decrypted.error().Message());
    return Ended(InitTaskInstanceError, "ak/sk decrypt failed");
  }
  completeTaskInfo(taskInfo);
  if (log.Enabled(workerlog::logcore::INFO)) {
    // The LoggedTaskInfo copy is built only when INFO logging is enabled, and only that copy is
    // logged.
    const common::TaskInfo shown = LoggedTaskInfo(taskInfo);
    log.Info("[logid:%d] get a new transfer task, tasktype: %s, src_endpoind: %s, dst_bucket: %s, dst_object: %s",
             logID, Lookup(DataSourceDataDestTypeMap, shown.SrcType), shown.SrcEndpoint, shown.DstBucketName,
             shown.DstObjectName);
    log.Info("[logid:%d] task info: %#v", logID, shown);
  }

  auto prepared = NewTask(taskInfo, logID);
  if (!prepared) {
    const std::string& text = prepared.error().Message();
    log.Warn("[logid:%d] init task occurs an error: %s", logID, text);
    // A retry-later error maps to OssArchiveUnfinished so the task is sent again later; any other
    // error is final.
    const bool resend = prepared.error().kind() == platform::Error::Kind::kRetryLater;
    return Ended(resend ? OssArchiveUnfinished : InitTaskInstanceError, text);
  }
  // A skipped task reports success, and the flag reaches the access-log line.
  if (prepared->skipped) return {YOTOK, "success", true};

  // A transfer under way when the stop came goes on, but one that would have to wait for the
  // quotas goes back: it would hold the drain for the bytes of the others.
  if (taskInfo.SrcType == MigrateFromHTTPToYOT && !charges.TakeBytes(taskInfo.ObjectSize, services.stopping)) {
    return HandedBackOutcome();
  }
  // Memory is charged after the bytes for every source; a wait that the stop ends sends the task
  // back.
  if (!charges.TakeMemory(taskInfo.ObjectSize, logID, services.stopping)) return HandedBackOutcome();
  prepared->task->control = held.control();
  auto [code, error] = prepared->task->Run();
  // The text is the run error's message, or "success" when Run returned no error.
  return Ended(code, error ? error->Message() : "success");
}

// The task service's result code: 0 done, 19 send again later, -1 failed.
int32_t ServiceRetCode(WorkerErrorCodeType code) {
  // For example, YOTOK gives 0, OssArchiveUnfinished passes through, and InitTaskInstanceError
  // gives -1.
  if (code == YOTOK) return 0;
  if (code == OssArchiveUnfinished) return OssArchiveUnfinished;
  return -1;
}

}  // namespace

void doTask(common::TaskInfo taskInfo, QuotaCharges& charges, HeldTasks::Handle& held,
            const TransferServices& services) {
  // Taken before any work so the access-log line covers the whole task.
  const auto startTime = std::chrono::steady_clock::now();
  const uint32_t logID = getNewLogid();
  held.Started(logID);
  TransferOutcome outcome = PrepareAndRun(taskInfo, logID, charges, held, services);
  // When the report is no longer this thread's, the run's outcome is replaced so the access log
  // matches what the agent was told by the hand-back.
  if (!held.TakeReport()) {
    // The shutdown sent the task back; the access log says what the agent was told.
    outcome = HandedBackOutcome();
    printAccessLog(logID, taskInfo, outcome.code, startTime, outcome.text, outcome.skipped);
    return;
  }
  // Computed once and used to hide the task's text in both log lines below.
  const std::string hidden = UnusableUrlLine(taskInfo);

  const common::CompleteTaskRequest request{.TaskType = common::MigrationTaskType,
                                            .TaskID = taskInfo.TaskID,
                                            .RetCode = ServiceRetCode(outcome.code),
                                            .ErrInfo = outcome.text,
                                            .ClientIP = services.clientIP,
                                            .ObjectSize = taskInfo.ObjectSize};
  common::CompleteTaskResponse reply;
  // A failed report is only logged; the access-log line is written either way.
  if (auto notified = services.client.notifyTask(request, reply); !notified) {
    workerlog::log::Logger.Error("[logid:%d] notify task error: %s", logID,
                                 HideUrlLine(notified.error().Message(), hidden));
  } else {
    workerlog::log::Logger.Info("[logid:%d] task: %s complete, response code is: %d", logID,
                                HideUrlLine(taskInfo.TaskID, hidden), reply.Code);
  }
  printAccessLog(logID, taskInfo, outcome.code, startTime, outcome.text, outcome.skipped);
}

}  // namespace worker
