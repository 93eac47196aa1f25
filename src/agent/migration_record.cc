/*
 * Turns the master's task item into the agent's shared migration record, builds the names of a
 * migration's list files and reads a slice name from its URL. taskItem2TaskInfo copies the item
 * field by field and lets configured internal endpoints replace the master's. It starts both the
 * dispatch checkpoint and the reported snapshot at the item's offset and records the item's
 * progress as acknowledged. MarkSliceDispatchedOnceCounted is the last step of a slice. It runs
 * under the buffer lock and sets the dispatch flag once the slice is fully read and no done task
 * is still waiting.
 */
#include "agent/migration_record.h"

#include "agent/slice_file.h"
#include "logging/agentlog/log.h"
#include "platform/ascii.h"
#include "platform/query_escape.h"

namespace agent {

std::shared_ptr<MigrationTaskInfo> taskItem2TaskInfo(const TaskInfoItem& item, const Configure& cfg) {
  auto record = std::make_shared<MigrationTaskInfo>();
  MigrationTaskInfo& m = *record;
  m.TaskID = item.TaskID;
  m.Name = item.Name;
  m.RunningStatus = item.RunningStatus;
  m.Strategy = item.Strategy;
  m.KeepPath = item.KeepPath;
  m.MigrationDone = item.MigrationDone;
  m.SrcDataProvider = item.SrcProvider;
  m.SrcAkEncrypt = item.SrcAkEncrypt;
  m.SrcSkEncrypt = item.SrcSkEncrypt;
  m.DstAkEncrypt = item.DstAkEncrypt;
  m.DstSkEncrypt = item.DstSkEncrypt;
  m.SrcBucket = item.SrcBucket;
  m.SrcPrefix = item.SrcPrefix;
  m.SrcRegion = item.SrcRegion;
  m.SrcObjectURL = item.SrcObjectURL;
  // A non-empty internal endpoint in [Agent] takes the place of the master's endpoint; an empty
  // one keeps the item's.
  m.SrcEndpoint = cfg.Agent.SrcInternalEndpoint.empty() ? item.SrcEndpoint : cfg.Agent.SrcInternalEndpoint;
  m.DstBucket = item.DstBucket;
  m.DstPrefix = item.DstPrefix;
  m.DstRegion = item.DstRegion;
  m.DstACL = item.DstACL;
  m.DstStorageClass = item.DstStorageClass;
  m.DstBucketStorageClass = item.DstBucketStorageClass;
  m.DstEndpoint = cfg.Agent.DstInternalEndpoint.empty() ? item.DstEndpoint : cfg.Agent.DstInternalEndpoint;
  // The current shared flow-control bandwidth is read once, when the record is made.
  m.BandWidth = LoadShared(cfg.FlowControl.BandWidth);
  m.ListFileSliceURL = item.ListFileSliceURL;
  // A new record starts with its slice URL marked usable.
  m.IsListFileURLValid = true;
  m.DailyStartTime = item.DailyStartTime;
  m.DailyEndTime = item.DailyEndTime;
  m.TaskBuffer.LocalBufferTaskSize = cfg.Agent.LocalBufferTaskSize;
  // The checkpoint and the snapshot both start at the master's offset and done flag, so local and
  // reported state agree at the start.
  m.DispcheckPoint.DispatchProcessedCount = {item.TotalCount, item.TotalBytes, item.FinishedCount, item.FailedCount};
  m.DispcheckPoint.Offset = item.Offset;
  m.SnapShotCheckPoint.DispatchOffset = item.Offset;
  m.DispcheckPoint.DispatchDone = item.DispatchDone;
  m.SnapShotCheckPoint.DispatchDone = item.DispatchDone;
  m.DispcheckPoint.ListFileSliceNum = item.ListFileSliceIndex;
  m.FileSystemListDone = item.FileSystemListDone;
  m.SrcObjectStartTime = item.SrcObjectStartTime;
  m.SrcObjectEndTime = item.SrcObjectEndTime;
  m.NotIncludeConfig = item.NotIncludeConfig;
  // The item that made the record is the first progress the master has acknowledged.
  m.Acknowledged = ProgressOf(item);

  // A local file-system migration has no slice until the master holds its listing.
  const bool awaitsListing = m.SrcDataProvider == kFileSystemProvider && m.FileSystemListDone == 0;
  // Example: a file-system task with FileSystemListDone 0 and no slice name gets an empty file
  // name. With a slice name, or once the listing is done, SliceFileName builds the name.
  m.LocalTaskFileName = awaitsListing && item.ListFileSliceName.empty() ? std::string()
                                                                        : SliceFileName(m, item.ListFileSliceName);

  agentlog::log::Logger.Trace(
      "[task:%s] get new task from server [TotalCount: %d, FinishedCount: %d, FailedCount: %d, Offset: %d, "
      "ListFileSliceIndex: %d, DispatchDone: %t]",
      item.TaskID, item.TotalCount, item.FinishedCount, item.FailedCount, item.Offset, item.ListFileSliceIndex,
      item.DispatchDone);
  return record;
}

std::string GenMigrationTaskFileName(const MigrationTaskInfo& record) {
  // Example: provider "s3", task "t1", source bucket "a", prefix "logs" and destination bucket "b"
  // give "S3_t1_a_logs_b".
  return platform::AsciiUpper(record.SrcDataProvider) + "_" + record.TaskID + "_" + record.SrcBucket + "_" +
         platform::QueryEscape(record.SrcPrefix) + "_" + record.DstBucket;
}

std::string GenFileSystemLocalListFileName(const MigrationTaskInfo& record) {
  std::string name = platform::AsciiUpper(record.SrcDataProvider) + "_" + record.TaskID + "_FS_" + platform::QueryEscape(record.SrcPrefix);
  // The destination counts as local when DstEndpoint equals the file-system provider name;
  // otherwise the bucket name is appended.
  if (record.DstEndpoint == kFileSystemProvider) return name + "_FS_" + platform::QueryEscape(record.DstPrefix);
  return name + "_" + record.DstBucket;
}

platform::Result<std::string> GenFileNameFromURL(const std::string& url) {
  const size_t question = url.find('?');
  // Exactly one '?' is required; a URL with none or with two fails.
  if (question == std::string::npos || url.find('?', question + 1) != std::string::npos) {
    return platform::Fail("the url not format");
  }
  const std::string_view beforeQuery = std::string_view(url).substr(0, question);
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t slash = beforeQuery.find('/', start);
    parts.push_back(beforeQuery.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (parts.size() != 4) return platform::Fail("the url not format");
  return std::string(parts[3]);
}

void MarkSliceDispatchedOnceCounted(MigrationTaskInfo& record) {
  DispatchCheckPoint& checkpoint = record.DispcheckPoint;
  // Both conditions are needed: a slice read to its end that still holds done tasks waiting to be
  // counted is not yet marked dispatched.
  if (checkpoint.CurrentSliceReadDone && record.TaskBuffer.HasDoneTask->empty()) {
    checkpoint.CurrentSliceDispatchDone = true;
  }
}

}  // namespace agent
