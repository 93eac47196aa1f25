#pragma once

// The agent's local record of one migration task, made from the master's TaskInfoItem, and
// the names and paths of its object-list slice files.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/config.h"
#include "agent/master_records.h"
#include "common/task_buffer.h"
#include "platform/error.h"

namespace platform {
class GoRecord;
}

namespace agent {

// The source provider of a local file-system migration, and the destination endpoint of one
// that copies into a local path.
inline constexpr char kFileSystemProvider[] = "FILESYSTEM";

struct ProcessedCount {
  int64_t TotalObjectCount = 0;  // the master's count, the target
  int64_t TotalObjectBytes = 0;
  int64_t TotalFinishedCount = 0;
  int64_t TotalFailCount = 0;

  void GoFormat(platform::GoRecord& r) const;
};

// Dispatch state; the slice fields change only under the record's buffer lock.
struct DispatchCheckPoint {
  ProcessedCount DispatchProcessedCount;
  int64_t Offset = 0;  // byte offset in the current slice after the last line made a task
  bool DispatchDone = false;
  int64_t ListFileSliceNum = 0;
  bool CurrentSliceReadDone = false;
  bool CurrentSliceDispatchDone = false;

  void GoFormat(platform::GoRecord& r) const;
};

// What the master has been told.
struct SnapshotInfo {
  int64_t DispatchOffset = 0;
  bool DispatchDone = false;

  void GoFormat(platform::GoRecord& r) const;
};

struct FileSystemListCheckPoint {
  int64_t SliceIndexNum = 0;
  int64_t TotalCount = 0;
  int64_t TotalBytes = 0;
  int64_t FsListDone = 0;

  void GoFormat(platform::GoRecord& r) const;
};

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

  // Leaves out the plain keys and the task buffer (guarded by its own lock), masks the
  // encrypted keys and shows URLs without query and user information.
  void GoFormat(platform::GoRecord& r) const;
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
// The local name of a slice the master names `named`: that name when it names a file; else,
// for a slice the master named by URL alone, a name derived from the record's ListFileSliceURL
// (set it first), which always names a file, so no slice is left without one.
std::string SliceFileName(const MigrationTaskInfo& record, const std::string& named);

// Every local file of a migration lives in a folder of dataPath of its own,
// "migration-" followed by the query-escaped migration id: the master may give different
// migrations slices of the same name, and the files of one must never be taken for another's.
// An id too long for one file name keeps the start of that name, cut to leave room for "%h"
// and a digest of the whole id, so every id has a folder of its own.
std::string MigrationDirName(const std::string& taskId);
std::string MigrationDir(const std::string& taskId, const std::string& dataPath);
// The migration's folder joined with the last path element of name; none when that element
// is empty, "." or "..".
std::optional<std::string> FileInMigrationDir(const std::string& taskId, const std::string& name,
                                              const std::string& dataPath);
// The file of the record's current slice: FileInMigrationDir of LocalTaskFileName, so a name
// from the master cannot point outside the migration's folder. None when the name is empty,
// or (logged at WARNING) when its last element is empty, "." or "..".
std::optional<std::string> SlicePath(const MigrationTaskInfo& record, const std::string& dataPath);
// dataPath joined with the last path element of name; none when that element is empty, "."
// or "..". The master knows a migration's local files by these paths.
std::optional<std::string> FileInDataPath(const std::string& name, const std::string& dataPath);
// Where earlier versions kept the record's current slice: dataPath joined with the last path
// element of LocalTaskFileName, shared by every migration given that name.
std::optional<std::string> LegacySlicePath(const MigrationTaskInfo& record, const std::string& dataPath);
// Whether the record's current slice is one that this agent's listing of the migration
// writes: the listing's base name, "_" and a slice number. Such a slice exists only in
// dataPath, so it is kept until the master has moved on to the next slice or the migration
// is done, across registrations and restarts.
bool IsListingSlice(const MigrationTaskInfo& record);
// The same for any file name of the record's folder.
bool IsListingSliceName(const MigrationTaskInfo& record, const std::string& fileName);
// Slices whose path ends in "data" are kept when a record is dropped or read to its end.
bool IsKeptSlice(const std::string& path);
// The slice file to delete when the record goes away (dropped, rebuilt from the master's
// checkpoint, or the agent stops): none when it has no slice path, its name is kept, or it
// is a listing slice of a migration that is not done.
std::optional<std::string> SliceToDeleteWithRecord(const MigrationTaskInfo& record, const std::string& dataPath);
// Removes the slice file when it exists; refuses anything but a regular file, so a directory
// or a link is never removed.
platform::Result<void> RemoveSliceFile(const std::string& path);
// Removes the migration's folder once nothing is left in it; an error other than a folder
// still holding files, or none at all, is logged.
void RemoveMigrationDir(const std::string& taskId, const std::string& dataPath);
// Removes the files in the record's folder (a download cut short, slices of earlier turns,
// its listing's slices once it is done) but for those kept with the record (names ending in
// "data", the listing's slices of a migration that is not done), then the folder once empty.
void RemoveMigrationFolder(const MigrationTaskInfo& record, const std::string& dataPath);

}  // namespace agent
