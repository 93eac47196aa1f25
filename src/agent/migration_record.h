#pragma once

// The agent's local record of one migration task, made from the master's TaskInfoItem, and
// the names of its object lists; where their slices live is slice_file.h.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent/config.h"
#include "agent/master_records.h"
#include "common/codes.h"
#include "common/task_buffer.h"
#include "platform/error.h"
#include "platform/record_fields.h"

namespace agent {

using common::kFileSystemProvider;

struct ProcessedCount {
  int64_t TotalObjectCount = 0;  // the master's count, the target
  int64_t TotalObjectBytes = 0;
  int64_t TotalFinishedCount = 0;
  int64_t TotalFailCount = 0;

  RECORD_FIELDS(TotalObjectCount, TotalObjectBytes, TotalFinishedCount, TotalFailCount)
  RECORD_DUMPED_AS("agent.ProcessedCount")
};

// Dispatch state; the slice fields change only under the record's buffer lock.
struct DispatchCheckPoint {
  ProcessedCount DispatchProcessedCount;
  int64_t Offset = 0;  // byte offset in the current slice after the last line made a task
  bool DispatchDone = false;
  int64_t ListFileSliceNum = 0;
  bool CurrentSliceReadDone = false;
  bool CurrentSliceDispatchDone = false;

  RECORD_FIELDS(DispatchProcessedCount, Offset, DispatchDone, ListFileSliceNum, CurrentSliceReadDone,
                CurrentSliceDispatchDone)
  RECORD_DUMPED_AS("agent.DispatchCheckPoint")
};

// What the master has been told.
struct SnapshotInfo {
  int64_t DispatchOffset = 0;
  bool DispatchDone = false;

  RECORD_FIELDS(DispatchOffset, DispatchDone)
  RECORD_DUMPED_AS("agent.SnapshotInfo")
};

struct FileSystemListCheckPoint {
  int64_t SliceIndexNum = 0;
  int64_t TotalCount = 0;
  int64_t TotalBytes = 0;
  int64_t FsListDone = 0;

  RECORD_FIELDS(SliceIndexNum, TotalCount, TotalBytes, FsListDone)
  RECORD_DUMPED_AS("agent.FileSystemListCheckPoint")
};

// A migration's progress as the master holds it.
struct MasterProgress {
  int64_t Offset = 0;
  int64_t FinishedCount = 0;
  int64_t FailedCount = 0;
  int64_t TotalBytes = 0;

  bool operator==(const MasterProgress&) const = default;
};

// What the master's item (TaskInfoItem) holds, or what a report item (UpdateTaskReqItem)
// tells the master.
template <class Item>
MasterProgress ProgressOf(const Item& item) {
  return {item.Offset, item.FinishedCount, item.FailedCount, item.TotalBytes};
}

// Made shared (taskItem2TaskInfo), so that work which outlives a dispatch pass keeps it.
struct MigrationTaskInfo : std::enable_shared_from_this<MigrationTaskInfo> {
  bool Stop = false;
  std::string TaskID;
  std::string Name;
  int64_t RunningStatus = 0;  // 2 allows dispatch, 3 leaves the migration out of every pass
  int32_t Strategy = 0;
  std::string SrcDataProvider;  // as the master sent it
  std::string SrcAk;
  std::string SrcSk;
  ByteField SrcAkEncrypt;
  ByteField SrcSkEncrypt;
  std::string SrcBucket;
  std::string SrcPrefix;
  std::string SrcEndpoint;
  std::string SrcRegion;
  std::string SrcObjectURL;
  std::string DstAk;  // plain destination keys, filled only by the file-system listing
  std::string DstSk;
  ByteField DstAkEncrypt;
  ByteField DstSkEncrypt;
  std::string DstBucket;
  std::string DstPrefix;
  std::string DstEndpoint;
  std::string DstRegion;
  std::string DstACL;
  std::string DstStorageClass;
  std::string DstBucketStorageClass;
  int64_t BandWidth = 0;
  std::string ListFileSliceURL;  // presigned: never logged with its query
  bool IsListFileURLValid = false;
  std::string LocalTaskFileName;
  int64_t LocalTaskFileSize = 0;  // Content-Length of the last download, -1 after a failed one
  int64_t DailyStartTime = 0;     // minutes of the local day
  int64_t DailyEndTime = 0;
  int64_t KeepPath = 0;
  int64_t MigrationDone = 0;
  common::TransferTaskBuffer TaskBuffer;
  DispatchCheckPoint DispcheckPoint;
  SnapshotInfo SnapShotCheckPoint;
  int64_t FileSystemListDone = 0;
  int64_t FileSystemLocalListDone = 0;
  FileSystemListCheckPoint FSListCheckPoint;
  int64_t SrcObjectStartTime = 0;
  int64_t SrcObjectEndTime = 0;
  std::string NotIncludeConfig;
  std::vector<std::string> NotIncludeSetting;
  // The progress the master last acknowledged: the item that made the record, then each
  // report the master took. Local progress beyond it is kept over a registration only while
  // the master still holds it. Guarded by the buffer lock, as is the flag below.
  MasterProgress Acknowledged;
  // The master was found holding other progress when the record could not be rebuilt at once
  // (a registration on the update thread): its progress is reported no more, and the next
  // listing rebuilds it from the master's item.
  bool SupersededByMaster = false;

  // Dumps leave out the plain keys, the task buffer (guarded by its own lock) and what the
  // master acknowledged, mask the encrypted keys and show URLs without query and user.
  RECORD_FIELDS(Stop, TaskID, Name, RunningStatus, Strategy, SrcDataProvider, (SrcAk, kHidden), (SrcSk, kHidden),
                (SrcAkEncrypt, common::kMasked), (SrcSkEncrypt, common::kMasked), SrcBucket, SrcPrefix, SrcEndpoint,
                SrcRegion, (SrcObjectURL, common::kRedactedUrl), (DstAk, kHidden), (DstSk, kHidden),
                (DstAkEncrypt, common::kMasked), (DstSkEncrypt, common::kMasked), DstBucket, DstPrefix, DstEndpoint,
                DstRegion, DstACL, DstStorageClass, DstBucketStorageClass, BandWidth,
                (ListFileSliceURL, common::kRedactedUrl), IsListFileURLValid, LocalTaskFileName, LocalTaskFileSize,
                DailyStartTime, DailyEndTime, KeepPath, MigrationDone, (TaskBuffer, kHidden), DispcheckPoint,
                SnapShotCheckPoint, FileSystemListDone, FileSystemLocalListDone, FSListCheckPoint, SrcObjectStartTime,
                SrcObjectEndTime, NotIncludeConfig, NotIncludeSetting, (Acknowledged, kHidden),
                (SupersededByMaster, kHidden))
  RECORD_DUMPED_AS("agent.MigrationTaskInfo")
};

// A new record from the master's item, with [Agent] and [FlowControl] values of cfg.
std::shared_ptr<MigrationTaskInfo> taskItem2TaskInfo(const TaskInfoItem& item, const Configure& cfg = Cfg);

// A slice read to its end whose every task the progress walk has counted is dispatched: the
// next report tells the master, which names the next slice. The caller holds the buffer lock.
void MarkSliceDispatchedOnceCounted(MigrationTaskInfo& record);

// PROVIDER_taskId_srcBucket_<escaped srcPrefix>_dstBucket.
std::string GenMigrationTaskFileName(const MigrationTaskInfo& record);
// PROVIDER_taskId_FS_<escaped srcPrefix>, then _FS_<escaped dstPrefix> for a local destination
// or _dstBucket.
std::string GenFileSystemLocalListFileName(const MigrationTaskInfo& record);
// The name of scheme://host/name?query; anything else fails with "the url not format".
platform::Result<std::string> GenFileNameFromURL(const std::string& url);

}  // namespace agent
