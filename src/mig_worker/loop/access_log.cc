/*
 * Builds and writes one access-log line per finished transfer. Codes are named through the code
 * tables, the two object names pass through HideUrlLine, and the cost is measured on the steady
 * clock.
 */
#include "mig_worker/loop/access_log.h"

#include "logging/workerlog/log.h"
#include "mig_worker/transfer/logged_task.h"
#include "platform/sprintf.h"

namespace worker {

std::string FormatAccessLogLine(uint32_t logID, const common::TaskInfo& taskInfo, WorkerErrorCodeType status,
                                int64_t costMillis, const std::string& errMsg, bool skipped) {
  // Of the names the line shows only these two can carry an unusable URL line.
  const std::string line = UnusableUrlLine(taskInfo);
  // Codes missing from a table print as empty text. An empty errMsg prints as success, so err_msg
  // is never blank.
  return platform::Sprintf(
      "request_id=%s logid=%d taskid=%s task_type=%s status=%s cost_time=%d object_size=%d src_bucket=%s "
      "src_object=%s src_endpoint=%s src_region=%s src_storage_class=%s dst_bucket=%s dst_object=%s "
      "dst_prefix=%s dst_endpoint=%s dst_storage_class=%s dst_acl=%s strategy=%s encryption_type=%d "
      "skipped=%t err_msg=%s",
      taskInfo.RequestID, logID, taskInfo.MigTaskInfoID, Lookup(DataSourceDataDestTypeMap, taskInfo.SrcType),
      Lookup(WorkerErrorsMap, status), costMillis, taskInfo.ObjectSize, taskInfo.SrcBucketName,
      HideUrlLine(taskInfo.SrcObjectName, line), taskInfo.SrcEndpoint, taskInfo.SrcRegion, taskInfo.SrcStorageClass,
      taskInfo.DstBucketName, HideUrlLine(taskInfo.DstObjectName, line), taskInfo.DstPrefix, taskInfo.DstEndpoint,
      taskInfo.DstStorageClass, taskInfo.DstACL, Lookup(StrategyTypeMap, taskInfo.Strategy),
      taskInfo.EncryptionType, skipped, errMsg.empty() ? std::string("success") : errMsg);
}

void printAccessLog(uint32_t logID, const common::TaskInfo& taskInfo, WorkerErrorCodeType status,
                    std::chrono::steady_clock::time_point startTime, const std::string& errMsg, bool skipped) {
  // The steady clock is not moved by wall-clock changes, so cost_time cannot go negative.
  // duration_cast truncates the result to whole milliseconds.
  const auto cost = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - startTime);
  workerlog::log::AccessLogger.Info("%s", FormatAccessLogLine(logID, taskInfo, status, cost.count(), errMsg, skipped));
}

}  // namespace worker
