#pragma once

// The JSON records that travel between the agent and the migration master, with their keys
// in the order they are written.

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "agent/json_record.h"
#include "common/redact.h"
#include "platform/sprintf.h"

namespace agent {

using ByteField = std::vector<uint8_t>;

// One migration task as the master describes it.
struct TaskInfoItem {
  std::string Name;
  std::string TaskID;
  int64_t RunningStatus = 0;
  int64_t MigrationDone = 0;
  int32_t Strategy = 0;
  ByteField SrcAkEncrypt;
  ByteField SrcSkEncrypt;
  std::string SrcProvider;
  std::string SrcBucket;
  std::string SrcPrefix;
  std::string SrcEndpoint;
  std::string SrcRegion;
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
  std::string ListFileSliceURL;
  std::string ListFileSliceName;
  int64_t ListFileSliceIndex = 0;
  int64_t Offset = 0;
  bool DispatchDone = false;
  int64_t DailyStartTime = 0;
  int64_t DailyEndTime = 0;
  int64_t KeepPath = 0;
  int64_t FileSystemListDone = 0;
  int64_t SrcObjectStartTime = 0;
  int64_t SrcObjectEndTime = 0;
  std::string NotIncludeConfig;

  // Key fields masked, the slice URL without query and user information.
  void GoFormat(platform::GoRecord& r) const;
};

struct AgentInitializationConfig {
  std::vector<std::string> TaskIDList;
};

struct AgentInitResBody {
  std::string Message;
  int32_t StatusCode = 0;
  std::vector<TaskInfoItem> Result;
  int64_t TotalCount = 0;
  std::string AgentToken;
};

struct AgentListTaskResBody {
  std::string Message;
  int32_t StatusCode = 0;
  std::vector<TaskInfoItem> Result;
  int64_t TotalCount = 0;
};

struct FailedTaskItem {
  std::string ObjectName;
  int64_t Size = 0;
  std::string StorageClass;
  std::string ErrInfo;
};

// One migration's progress in a report.
struct UpdateTaskReqItem {
  std::string Name;
  std::string TaskID;
  int64_t FinishedCount = 0;
  int64_t FailedCount = 0;
  int64_t TotalBytes = 0;
  int64_t Offset = 0;
  bool SliceDispatchDone = false;
  bool DispatchDone = false;
  bool NeedUpdateListURL = false;
  std::vector<FailedTaskItem> FailedTasks;
};

struct AgentUpdateReqConfig {
  std::vector<UpdateTaskReqItem> TaskUpdateInfo;
  std::string AgentToken;
};

struct UpdateResItem {
  std::string Name;
  std::string TaskID;
  bool DispatchDone = false;
  std::string NextSliceFileName;
  std::string NextSliceFileURL;
  bool NextURLValid = false;
  int64_t StatusCode = 0;
};

struct AgentUpdateResBody {
  std::string Message;
  int32_t StatusCode = 0;
  std::vector<UpdateResItem> Result;
  int64_t TotalCount = 0;
};

struct AgentQuitReqConfig {
  std::string AgentToken;
};

struct FileSystemFetchStatus {
  std::string FileName;
  std::string FileURL;
  int64_t FetchDone = 0;

  // The presigned URL without its query.
  void GoFormat(platform::GoRecord& r) const;
};

struct AgentFileSystemNotify {
  int64_t SliceIndexNum = 0;
  int64_t TotalCount = 0;
  int64_t TotalBytes = 0;
  int64_t FsListDone = 0;
  std::string TaskID;
  std::string DstBucket;
  std::vector<FileSystemFetchStatus> FetchStatus;

  void GoFormat(platform::GoRecord& r) const;
};

struct AgentFileSystemNotifyResBody {
  std::string Message;
  int32_t StatusCode = 0;
  int64_t AllFetchDone = 0;
  std::vector<FileSystemFetchStatus> FetchStatus;
};

struct AgentGetUploadSTSReq {
  std::string BaseFileName;
  int64_t ExpirationTime = 0;  // seconds
  std::string TaskID;
};

// Temporary upload credentials; only the access key id may be shown.
struct AgentGetUploadSTSRes {
  std::string Message;
  int32_t StatusCode = 0;
  std::string Ak;
  std::string Sk;
  std::string SessionToken;
  std::string BucketName;

  void GoFormat(platform::GoRecord& r) const;
};

// The source and destination fields that the master's item and the local record share, as
// their dumps show them: encrypted keys masked, the URL list reference without query.
template <class R>
void FormatLocations(platform::GoRecord& r, const R& x) {
  r.Field("SrcBucket", x.SrcBucket);
  r.Field("SrcPrefix", x.SrcPrefix);
  r.Field("SrcEndpoint", x.SrcEndpoint);
  r.Field("SrcRegion", x.SrcRegion);
  r.Field("SrcObjectURL", common::RedactUrl(x.SrcObjectURL));
  r.Field("DstAkEncrypt", common::MaskedKey(x.DstAkEncrypt.size()));
  r.Field("DstSkEncrypt", common::MaskedKey(x.DstSkEncrypt.size()));
  r.Field("DstBucket", x.DstBucket);
  r.Field("DstPrefix", x.DstPrefix);
  r.Field("DstEndpoint", x.DstEndpoint);
  r.Field("DstRegion", x.DstRegion);
  r.Field("DstACL", x.DstACL);
  r.Field("DstStorageClass", x.DstStorageClass);
  r.Field("DstBucketStorageClass", x.DstBucketStorageClass);
}

template <>
inline constexpr auto kJsonFields<TaskInfoItem> = std::tuple{
    JsonField{"name", &TaskInfoItem::Name},
    JsonField{"taskId", &TaskInfoItem::TaskID},
    JsonField{"runningStatus", &TaskInfoItem::RunningStatus},
    JsonField{"migrationDone", &TaskInfoItem::MigrationDone},
    JsonField{"strategy", &TaskInfoItem::Strategy},
    JsonField{"SrcAkEncrypt", &TaskInfoItem::SrcAkEncrypt},
    JsonField{"SrcSkEncrypt", &TaskInfoItem::SrcSkEncrypt},
    JsonField{"srcProvider", &TaskInfoItem::SrcProvider},
    JsonField{"srcBucket", &TaskInfoItem::SrcBucket},
    JsonField{"srcPrefix", &TaskInfoItem::SrcPrefix},
    JsonField{"srcEndpoint", &TaskInfoItem::SrcEndpoint},
    JsonField{"srcRegion", &TaskInfoItem::SrcRegion},
    JsonField{"urlList", &TaskInfoItem::SrcObjectURL},
    JsonField{"DstAkEncrypt", &TaskInfoItem::DstAkEncrypt},
    JsonField{"DstSkEncrypt", &TaskInfoItem::DstSkEncrypt},
    JsonField{"dstBucket", &TaskInfoItem::DstBucket},
    JsonField{"dstPrefix", &TaskInfoItem::DstPrefix},
    JsonField{"dstEndpoint", &TaskInfoItem::DstEndpoint},
    JsonField{"dstRegion", &TaskInfoItem::DstRegion},
    JsonField{"dstAcl", &TaskInfoItem::DstACL},
    JsonField{"dstStorageClass", &TaskInfoItem::DstStorageClass},
    JsonField{"dstBucketStorageClass", &TaskInfoItem::DstBucketStorageClass},
    JsonField{"totalCount", &TaskInfoItem::TotalCount},
    JsonField{"totalBytes", &TaskInfoItem::TotalBytes},
    JsonField{"finishedCount", &TaskInfoItem::FinishedCount},
    JsonField{"failedCount", &TaskInfoItem::FailedCount},
    JsonField{"listFileSliceUrl", &TaskInfoItem::ListFileSliceURL},
    JsonField{"listFileSliceName", &TaskInfoItem::ListFileSliceName},
    JsonField{"listFileSliceIndex", &TaskInfoItem::ListFileSliceIndex},
    JsonField{"offset", &TaskInfoItem::Offset},
    JsonField{"dispatchDone", &TaskInfoItem::DispatchDone},
    JsonField{"dailyStartTime", &TaskInfoItem::DailyStartTime},
    JsonField{"dailyEndTime", &TaskInfoItem::DailyEndTime},
    JsonField{"keepPath", &TaskInfoItem::KeepPath},
    JsonField{"fileSystemListDone", &TaskInfoItem::FileSystemListDone},
    JsonField{"srcObjectStartTime", &TaskInfoItem::SrcObjectStartTime},
    JsonField{"srcObjectEndTime", &TaskInfoItem::SrcObjectEndTime},
    JsonField{"notIncludeConfig", &TaskInfoItem::NotIncludeConfig},
};

template <>
inline constexpr auto kJsonFields<AgentInitializationConfig> =
    std::tuple{JsonField{"taskIdList", &AgentInitializationConfig::TaskIDList}};

template <>
inline constexpr auto kJsonFields<AgentInitResBody> = std::tuple{
    JsonField{"message", &AgentInitResBody::Message},       JsonField{"statusCode", &AgentInitResBody::StatusCode},
    JsonField{"result", &AgentInitResBody::Result},         JsonField{"totalCount", &AgentInitResBody::TotalCount},
    JsonField{"agentToken", &AgentInitResBody::AgentToken},
};

template <>
inline constexpr auto kJsonFields<AgentListTaskResBody> = std::tuple{
    JsonField{"message", &AgentListTaskResBody::Message},
    JsonField{"statusCode", &AgentListTaskResBody::StatusCode},
    JsonField{"result", &AgentListTaskResBody::Result},
    JsonField{"totalCount", &AgentListTaskResBody::TotalCount},
};

template <>
inline constexpr auto kJsonFields<FailedTaskItem> = std::tuple{
    JsonField{"objectName", &FailedTaskItem::ObjectName},
    JsonField{"size", &FailedTaskItem::Size},
    JsonField{"storageClass", &FailedTaskItem::StorageClass},
    JsonField{"errInfo", &FailedTaskItem::ErrInfo},
};

template <>
inline constexpr auto kJsonFields<UpdateTaskReqItem> = std::tuple{
    JsonField{"name", &UpdateTaskReqItem::Name},
    JsonField{"taskId", &UpdateTaskReqItem::TaskID},
    JsonField{"finishedCount", &UpdateTaskReqItem::FinishedCount},
    JsonField{"failedCount", &UpdateTaskReqItem::FailedCount},
    JsonField{"totalBytes", &UpdateTaskReqItem::TotalBytes},
    JsonField{"offset", &UpdateTaskReqItem::Offset},
    JsonField{"sliceDispatchDone", &UpdateTaskReqItem::SliceDispatchDone},
    JsonField{"dispatchDone", &UpdateTaskReqItem::DispatchDone},
    JsonField{"needUpdateListUrl", &UpdateTaskReqItem::NeedUpdateListURL},
    JsonField{"failedTasks", &UpdateTaskReqItem::FailedTasks},
};

template <>
inline constexpr auto kJsonFields<AgentUpdateReqConfig> = std::tuple{
    JsonField{"taskUpdateInfo", &AgentUpdateReqConfig::TaskUpdateInfo},
    JsonField{"agentToken", &AgentUpdateReqConfig::AgentToken},
};

template <>
inline constexpr auto kJsonFields<UpdateResItem> = std::tuple{
    JsonField{"name", &UpdateResItem::Name},
    JsonField{"taskId", &UpdateResItem::TaskID},
    JsonField{"dispatchDone", &UpdateResItem::DispatchDone},
    JsonField{"nextSliceFileName", &UpdateResItem::NextSliceFileName},
    JsonField{"nextSliceFileUrl", &UpdateResItem::NextSliceFileURL},
    JsonField{"nextUrlValid", &UpdateResItem::NextURLValid},
    JsonField{"statusCode", &UpdateResItem::StatusCode},
};

template <>
inline constexpr auto kJsonFields<AgentUpdateResBody> = std::tuple{
    JsonField{"message", &AgentUpdateResBody::Message},
    JsonField{"statusCode", &AgentUpdateResBody::StatusCode},
    JsonField{"result", &AgentUpdateResBody::Result},
    JsonField{"totalCount", &AgentUpdateResBody::TotalCount},
};

template <>
inline constexpr auto kJsonFields<AgentQuitReqConfig> = std::tuple{JsonField{"agentToken", &AgentQuitReqConfig::AgentToken}};

template <>
inline constexpr auto kJsonFields<FileSystemFetchStatus> = std::tuple{
    JsonField{"fileName", &FileSystemFetchStatus::FileName},
    JsonField{"fileUrl", &FileSystemFetchStatus::FileURL},
    JsonField{"fetchDone", &FileSystemFetchStatus::FetchDone},
};

template <>
inline constexpr auto kJsonFields<AgentFileSystemNotify> = std::tuple{
    JsonField{"sliceIndexNum", &AgentFileSystemNotify::SliceIndexNum},
    JsonField{"totalCount", &AgentFileSystemNotify::TotalCount},
    JsonField{"totalBytes", &AgentFileSystemNotify::TotalBytes},
    JsonField{"fsListDone", &AgentFileSystemNotify::FsListDone},
    JsonField{"taskId", &AgentFileSystemNotify::TaskID},
    JsonField{"dstBucket", &AgentFileSystemNotify::DstBucket},
    JsonField{"fetchStatus", &AgentFileSystemNotify::FetchStatus},
};

template <>
inline constexpr auto kJsonFields<AgentFileSystemNotifyResBody> = std::tuple{
    JsonField{"message", &AgentFileSystemNotifyResBody::Message},
    JsonField{"statusCode", &AgentFileSystemNotifyResBody::StatusCode},
    JsonField{"allFetchDone", &AgentFileSystemNotifyResBody::AllFetchDone},
    JsonField{"fetchStatus", &AgentFileSystemNotifyResBody::FetchStatus},
};

template <>
inline constexpr auto kJsonFields<AgentGetUploadSTSReq> = std::tuple{
    JsonField{"baseFileName", &AgentGetUploadSTSReq::BaseFileName},
    JsonField{"expirationTime", &AgentGetUploadSTSReq::ExpirationTime},
    JsonField{"taskId", &AgentGetUploadSTSReq::TaskID},
};

template <>
inline constexpr auto kJsonFields<AgentGetUploadSTSRes> = std::tuple{
    JsonField{"message", &AgentGetUploadSTSRes::Message},
    JsonField{"statusCode", &AgentGetUploadSTSRes::StatusCode},
    JsonField{"ak", &AgentGetUploadSTSRes::Ak},
    JsonField{"sk", &AgentGetUploadSTSRes::Sk},
    JsonField{"sessionToken", &AgentGetUploadSTSRes::SessionToken},
    JsonField{"bucketName", &AgentGetUploadSTSRes::BucketName},
};

}  // namespace agent
