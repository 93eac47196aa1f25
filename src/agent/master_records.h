/*
 * Declares the request and answer records of each master action and the task item the master
 * sends. Each record lists its fields with RECORD_FIELDS, which fixes each member's JSON key and
 * whether a dump masks it, redacts its URL or shows it. Most answers share a message, a
 * statusCode, a result list and a totalCount. The initialization answer carries the agent token;
 * the update and quit requests send it back in their bodies, and listTask sends it as a query
 * parameter. Four records name a dump type, and each of them has a hand-written GoFormat in the
 * .cc under that same name.
 */
#pragma once

// The JSON records that travel between the agent and the migration master, each with its
// keys in the order they are written (agent/json_record.h).

#include <cstdint>
#include <string>
#include <vector>

#include "agent/json_record.h"
#include "common/redact.h"
#include "platform/record_fields.h"

namespace agent {

using ByteField = std::vector<uint8_t>;

// One migration task as the master describes it.
struct TaskInfoItem {
  std::string Name;
  std::string TaskID;
  int64_t RunningStatus = 0;
  int64_t MigrationDone = 0;
  int32_t Strategy = 0;
  // Carried as raw bytes; dumps show only a mask.
  ByteField SrcAkEncrypt;
  ByteField SrcSkEncrypt;
  std::string SrcProvider;
  std::string SrcBucket;
  std::string SrcPrefix;
  std::string SrcEndpoint;
  std::string SrcRegion;
  // Keyed "urlList" though it holds one string; dumps show it redacted.
  std::string SrcObjectURL;
  ByteField DstAkEncrypt;
  ByteField DstSkEncrypt;
  std::string DstBucket;
  std::string DstPrefix;
  std::string DstEndpoint;
  std::string DstRegion;
  std::string DstACL;
  std::string DstStorageClass;
  std::string DstBucketStorageClass;
  int64_t TotalCount = 0;
  int64_t TotalBytes = 0;
  int64_t FinishedCount = 0;
  int64_t FailedCount = 0;
  // The download address of the current list slice; redacted in dumps.
  std::string ListFileSliceURL;
  std::string ListFileSliceName;
  // The slice index and Offset are the master's checkpoint; taskItem2TaskInfo copies them into the
  // dispatch checkpoint and the snapshot.
  int64_t ListFileSliceIndex = 0;
  int64_t Offset = 0;
  bool DispatchDone = false;
  int64_t DailyStartTime = 0;
  int64_t DailyEndTime = 0;
  int64_t KeepPath = 0;
  // While this is 0 for a file-system migration, an empty slice name leaves the local record
  // without a slice file name.
  int64_t FileSystemListDone = 0;
  int64_t SrcObjectStartTime = 0;
  int64_t SrcObjectEndTime = 0;
  // Copied as text into the local record.
  std::string NotIncludeConfig;

  RECORD_FIELDS((Name, Key("name")), (TaskID, Key("taskId")), (RunningStatus, Key("runningStatus")),
                (MigrationDone, Key("migrationDone")), (Strategy, Key("strategy")), (SrcAkEncrypt, common::kMasked),
                (SrcSkEncrypt, common::kMasked), (SrcProvider, Key("srcProvider")), (SrcBucket, Key("srcBucket")),
                (SrcPrefix, Key("srcPrefix")), (SrcEndpoint, Key("srcEndpoint")), (SrcRegion, Key("srcRegion")),
                (SrcObjectURL, Key("urlList"), common::kRedactedUrl), (DstAkEncrypt, common::kMasked),
                (DstSkEncrypt, common::kMasked), (DstBucket, Key("dstBucket")), (DstPrefix, Key("dstPrefix")),
                (DstEndpoint, Key("dstEndpoint")), (DstRegion, Key("dstRegion")), (DstACL, Key("dstAcl")),
                (DstStorageClass, Key("dstStorageClass")), (DstBucketStorageClass, Key("dstBucketStorageClass")),
                (TotalCount, Key("totalCount")), (TotalBytes, Key("totalBytes")),
                (FinishedCount, Key("finishedCount")), (FailedCount, Key("failedCount")),
                (ListFileSliceURL, Key("listFileSliceUrl"), common::kRedactedUrl),
                (ListFileSliceName, Key("listFileSliceName")), (ListFileSliceIndex, Key("listFileSliceIndex")),
                (Offset, Key("offset")), (DispatchDone, Key("dispatchDone")), (DailyStartTime, Key("dailyStartTime")),
                (DailyEndTime, Key("dailyEndTime")), (KeepPath, Key("keepPath")),
                (FileSystemListDone, Key("fileSystemListDone")), (SrcObjectStartTime, Key("srcObjectStartTime")),
                (SrcObjectEndTime, Key("srcObjectEndTime")), (NotIncludeConfig, Key("notIncludeConfig")))
  RECORD_DUMPED_AS("agent.TaskInfoItem")
};

struct AgentInitializationConfig {
  std::vector<std::string> TaskIDList;

  // The only field of the initialization request: the ids of the tasks the agent asks for.
  RECORD_FIELDS((TaskIDList, Key("taskIdList")))
};

struct AgentInitResBody {
  std::string Message;
  int32_t StatusCode = 0;
  std::vector<TaskInfoItem> Result;
  int64_t TotalCount = 0;
  std::string AgentToken;

  // The token comes in this answer and is masked in dumps.
  RECORD_FIELDS((Message, Key("message")), (StatusCode, Key("statusCode")), (Result, Key("result")),
                (TotalCount, Key("totalCount")), (AgentToken, Key("agentToken"), common::kMasked))
};

struct AgentListTaskResBody {
  std::string Message;
  int32_t StatusCode = 0;
  std::vector<TaskInfoItem> Result;
  int64_t TotalCount = 0;

  RECORD_FIELDS((Message, Key("message")), (StatusCode, Key("statusCode")), (Result, Key("result")),
                (TotalCount, Key("totalCount")))
};

struct FailedTaskItem {
  std::string ObjectName;
  int64_t Size = 0;
  std::string StorageClass;
  std::string ErrInfo;

  // One object that failed, with its size, storage class and error text, sent inside a report.
  RECORD_FIELDS((ObjectName, Key("objectName")), (Size, Key("size")), (StorageClass, Key("storageClass")),
                (ErrInfo, Key("errInfo")))
};

// One migration's progress in a report.
struct UpdateTaskReqItem {
  std::string Name;
  std::string TaskID;
  int64_t FinishedCount = 0;
  int64_t FailedCount = 0;
  int64_t TotalBytes = 0;
  int64_t Offset = 0;
  // SliceDispatchDone reports that the current slice is dispatched; the master's answer then names
  // the next slice in UpdateResItem.
  bool SliceDispatchDone = false;
  bool DispatchDone = false;
  // NeedUpdateListURL sits alongside the slice flags in each report item.
  bool NeedUpdateListURL = false;
  std::vector<FailedTaskItem> FailedTasks;

  RECORD_FIELDS((Name, Key("name")), (TaskID, Key("taskId")), (FinishedCount, Key("finishedCount")),
                (FailedCount, Key("failedCount")), (TotalBytes, Key("totalBytes")), (Offset, Key("offset")),
                (SliceDispatchDone, Key("sliceDispatchDone")), (DispatchDone, Key("dispatchDone")),
                (NeedUpdateListURL, Key("needUpdateListUrl")), (FailedTasks, Key("failedTasks")))
};

struct AgentUpdateReqConfig {
  std::vector<UpdateTaskReqItem> TaskUpdateInfo;
  std::string AgentToken;

  // The update request sends the agent token back in its body, masked in dumps.
  RECORD_FIELDS((TaskUpdateInfo, Key("taskUpdateInfo")), (AgentToken, Key("agentToken"), common::kMasked))
};

struct UpdateResItem {
  std::string Name;
  std::string TaskID;
  bool DispatchDone = false;
  std::string NextSliceFileName;
  std::string NextSliceFileURL;
  // NextURLValid goes with NextSliceFileURL; the URL itself is redacted in dumps.
  bool NextURLValid = false;
  // Each item has its own status code, apart from the answer's.
  int64_t StatusCode = 0;

  RECORD_FIELDS((Name, Key("name")), (TaskID, Key("taskId")), (DispatchDone, Key("dispatchDone")),
                (NextSliceFileName, Key("nextSliceFileName")),
                (NextSliceFileURL, Key("nextSliceFileUrl"), common::kRedactedUrl), (NextURLValid, Key("nextUrlValid")),
                (StatusCode, Key("statusCode")))
};

struct AgentUpdateResBody {
  std::string Message;
  int32_t StatusCode = 0;
  std::vector<UpdateResItem> Result;
  int64_t TotalCount = 0;

  RECORD_FIELDS((Message, Key("message")), (StatusCode, Key("statusCode")), (Result, Key("result")),
                (TotalCount, Key("totalCount")))
};

struct AgentQuitReqConfig {
  std::string AgentToken;

  // The quit request's whole body is the agent token.
  RECORD_FIELDS((AgentToken, Key("agentToken"), common::kMasked))
};

struct FileSystemFetchStatus {
  std::string FileName;
  std::string FileURL;
  // An integer in the JSON, not a boolean.
  int64_t FetchDone = 0;

  RECORD_FIELDS((FileName, Key("fileName")), (FileURL, Key("fileUrl"), common::kRedactedUrl),
                (FetchDone, Key("fetchDone")))
  RECORD_DUMPED_AS("agent.FileSystemFetchStatus")
};

struct AgentFileSystemNotify {
  // These four counts have the same names as the fields of FileSystemListCheckPoint in the local
  // record.
  int64_t SliceIndexNum = 0;
  int64_t TotalCount = 0;
  int64_t TotalBytes = 0;
  int64_t FsListDone = 0;
  std::string TaskID;
  std::string DstBucket;
  std::vector<FileSystemFetchStatus> FetchStatus;

  RECORD_FIELDS((SliceIndexNum, Key("sliceIndexNum")), (TotalCount, Key("totalCount")), (TotalBytes, Key("totalBytes")),
                (FsListDone, Key("fsListDone")), (TaskID, Key("taskId")), (DstBucket, Key("dstBucket")),
                (FetchStatus, Key("fetchStatus")))
  RECORD_DUMPED_AS("agent.AgentFileSystemNotify")
};

struct AgentFileSystemNotifyResBody {
  std::string Message;
  int32_t StatusCode = 0;
  // An integer flag, like FetchDone, returned with the per-file status list.
  int64_t AllFetchDone = 0;
  std::vector<FileSystemFetchStatus> FetchStatus;

  RECORD_FIELDS((Message, Key("message")), (StatusCode, Key("statusCode")), (AllFetchDone, Key("allFetchDone")),
                (FetchStatus, Key("fetchStatus")))
};

struct AgentGetUploadSTSReq {
  std::string BaseFileName;
  int64_t ExpirationTime = 0;  // seconds
  std::string TaskID;

  RECORD_FIELDS((BaseFileName, Key("baseFileName")), (ExpirationTime, Key("expirationTime")), (TaskID, Key("taskId")))
};

// Temporary upload credentials; only the access key id may be shown.
struct AgentGetUploadSTSRes {
  std::string Message;
  int32_t StatusCode = 0;
  std::string Ak;
  std::string Sk;
  std::string SessionToken;
  std::string BucketName;

  // kShown marks the access key id as the one credential that dumps print.
  RECORD_FIELDS((Message, Key("message")), (StatusCode, Key("statusCode")), (Ak, Key("ak"), kShown),
                (Sk, Key("sk"), common::kMasked), (SessionToken, Key("sessionToken"), common::kMasked),
                (BucketName, Key("bucketName")))
  RECORD_DUMPED_AS("agent.AgentGetUploadSTSRes")
};

}  // namespace agent
