/*
 * Writes the log dumps of four master records through the platform's Go-style record formatter,
 * one field at a time under the type name each record declares. Key material is passed only as a
 * mask built from its length, and URLs go through the redaction helper. Every other field is
 * written as it is.
 */
#include "agent/master_records.h"

#include "common/redact.h"
#include "platform/sprintf.h"

namespace agent {

void TaskInfoItem::GoFormat(platform::GoRecord& r) const {
  r.Type("agent.TaskInfoItem");
  r.Field("Name", Name);
  r.Field("TaskID", TaskID);
  r.Field("RunningStatus", RunningStatus);
  r.Field("MigrationDone", MigrationDone);
  r.Field("Strategy", Strategy);
  // Only the length of each encrypted key reaches the dump, so a reader can see whether a key came
  // without seeing it.
  r.Field("SrcAkEncrypt", common::MaskedKey(SrcAkEncrypt.size()));
  r.Field("SrcSkEncrypt", common::MaskedKey(SrcSkEncrypt.size()));
  r.Field("SrcProvider", SrcProvider);
  // The location fields are written here by a shared helper, between SrcProvider and TotalCount,
  // instead of one by one.
  FormatLocations(r, *this);
  r.Field("TotalCount", TotalCount);
  r.Field("TotalBytes", TotalBytes);
  r.Field("FinishedCount", FinishedCount);
  r.Field("FailedCount", FailedCount);
  r.Field("ListFileSliceURL", common::RedactUrl(ListFileSliceURL));
  r.Field("ListFileSliceName", ListFileSliceName);
  r.Field("ListFileSliceIndex", ListFileSliceIndex);
  r.Field("Offset", Offset);
  r.Field("DispatchDone", DispatchDone);
  r.Field("DailyStartTime", DailyStartTime);
  r.Field("DailyEndTime", DailyEndTime);
  r.Field("KeepPath", KeepPath);
  r.Field("FileSystemListDone", FileSystemListDone);
  r.Field("SrcObjectStartTime", SrcObjectStartTime);
  r.Field("SrcObjectEndTime", SrcObjectEndTime);
  r.Field("NotIncludeConfig", NotIncludeConfig);
}

void FileSystemFetchStatus::GoFormat(platform::GoRecord& r) const {
  r.Type("agent.FileSystemFetchStatus");
  r.Field("FileName", FileName);
  // The file URL goes through the same redaction as the task's slice URL.
  r.Field("FileURL", common::RedactUrl(FileURL));
  r.Field("FetchDone", FetchDone);
}

void AgentFileSystemNotify::GoFormat(platform::GoRecord& r) const {
  r.Type("agent.AgentFileSystemNotify");
  r.Field("SliceIndexNum", SliceIndexNum);
  r.Field("TotalCount", TotalCount);
  r.Field("TotalBytes", TotalBytes);
  r.Field("FsListDone", FsListDone);
  r.Field("TaskID", TaskID);
  r.Field("DstBucket", DstBucket);
  r.Field("FetchStatus", FetchStatus);
}

void AgentGetUploadSTSRes::GoFormat(platform::GoRecord& r) const {
  r.Type("agent.AgentGetUploadSTSRes");
  r.Field("Message", Message);
  r.Field("StatusCode", StatusCode);
  // The access key id is written plainly, matching kShown in the record's field list; the secret
  // key and session token are masked.
  r.Field("Ak", Ak);
  r.Field("Sk", common::MaskedKey(Sk.size()));
  r.Field("SessionToken", common::MaskedKey(SessionToken.size()));
  r.Field("BucketName", BucketName);
}

}  // namespace agent
