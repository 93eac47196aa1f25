/*
 * Pins the two text forms of the agent's records. Dumps through platform::Sprintf with %#v and %+v
 * list fields by name in declaration order, mask secret fields with six asterisks and show URLs
 * without their user info and query, while some fields of the migration record do not appear at
 * all. JSON through MarshalJson must use the exact keys and order the master expects and survive a
 * decode and re-encode unchanged. The records are filled with a distinct value per field, so a
 * swapped or dropped field changes the text.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent/config.h"
#include "agent/json_record.h"
#include "agent/master_records.h"
#include "agent/migration_record.h"
#include "platform/sprintf.h"

namespace agent {
namespace {

// Every field set, each to its own value, so that a text shows their order, names and types
// and what is masked.
TaskInfoItem EveryItemField() {
  TaskInfoItem i;
  i.Name = "n";
  i.TaskID = "t";
  i.RunningStatus = 1;
  i.MigrationDone = 2;
  i.Strategy = 3;
  // One-byte values keep the encrypted fields non-empty, so both the mask in dumps and the base64
  // in JSON are exercised.
  i.SrcAkEncrypt = {'a'};
  i.SrcSkEncrypt = {'b'};
  i.SrcProvider = "S3";
  i.SrcBucket = "sb";
  i.SrcPrefix = "sp/";
  i.SrcEndpoint = "se";
  i.SrcRegion = "sr";
  i.SrcObjectURL = "https://u:p@list.example/l?sig=1";
  i.DstAkEncrypt = {'c'};
  i.DstSkEncrypt = {'d'};
  i.DstBucket = "db";
  i.DstPrefix = "dp/";
  i.DstEndpoint = "de";
  i.DstRegion = "dr";
  i.DstACL = "private";
  i.DstStorageClass = "dsc";
  i.DstBucketStorageClass = "dbsc";
  i.TotalCount = 4;
  i.TotalBytes = 5;
  i.FinishedCount = 6;
  i.FailedCount = 7;
  // The slice URL's query is likewise dropped in dumps and kept in JSON.
  i.ListFileSliceURL = "https://slice.example/s?sig=2";
  i.ListFileSliceName = "s1";
  i.ListFileSliceIndex = 8;
  i.Offset = 9;
  i.DispatchDone = true;
  i.DailyStartTime = 10;
  i.DailyEndTime = 11;
  i.KeepPath = 12;
  i.FileSystemListDone = 13;
  i.SrcObjectStartTime = 14;
  i.SrcObjectEndTime = 15;
  i.NotIncludeConfig = "x";
  return i;
}

// Fills the record in place. SrcAk, SrcSk, DstAk, DstSk, Acknowledged and SupersededByMaster are
// set here but absent from both expected dumps, so the test also checks those fields stay out of
// the text.
void FillEveryRecordField(MigrationTaskInfo& m) {
  m.Stop = true;
  m.TaskID = "t";
  m.Name = "n";
  m.RunningStatus = 2;
  m.Strategy = 3;
  m.SrcDataProvider = "S3";
  m.SrcAk = "plain-src-ak";
  m.SrcSk = "plain-src-sk";
  m.SrcAkEncrypt = {'a'};
  m.SrcSkEncrypt = {'b'};
  m.SrcBucket = "sb";
  m.SrcPrefix = "sp/";
  m.SrcEndpoint = "se";
  m.SrcRegion = "sr";
  m.SrcObjectURL = "https://u:p@list.example/l?sig=1";
  m.DstAk = "plain-dst-ak";
  m.DstSk = "plain-dst-sk";
  m.DstAkEncrypt = {'c'};
  m.DstSkEncrypt = {'d'};
  m.DstBucket = "db";
  m.DstPrefix = "dp/";
  m.DstEndpoint = "de";
  m.DstRegion = "dr";
  m.DstACL = "private";
  m.DstStorageClass = "dsc";
  m.DstBucketStorageClass = "dbsc";
  m.BandWidth = 4;
  m.ListFileSliceURL = "https://slice.example/s?sig=2";
  m.IsListFileURLValid = true;
  m.LocalTaskFileName = "local";
  m.LocalTaskFileSize = 5;
  m.DailyStartTime = 6;
  m.DailyEndTime = 7;
  m.KeepPath = 8;
  m.MigrationDone = 9;
  // Nested checkpoint, positionally: processed counts 10 to 13 (objects, bytes, finished, failed),
  // offset 14, dispatch done, slice count 15, current slice read done, current slice not
  // dispatched.
  m.DispcheckPoint = {{10, 11, 12, 13}, 14, true, 15, true, false};
  // Snapshot: dispatch offset 16, done.
  m.SnapShotCheckPoint = {16, true};
  m.FileSystemListDone = 17;
  m.FileSystemLocalListDone = 18;
  // File system list checkpoint: slice index 19, count 20, bytes 21, list done 22.
  m.FSListCheckPoint = {19, 20, 21, 22};
  m.SrcObjectStartTime = 23;
  m.SrcObjectEndTime = 24;
  m.NotIncludeConfig = "x";
  // Two settings, printed as a string list in both dump forms.
  m.NotIncludeSetting = {"a", "b"};
  m.Acknowledged = {25, 26, 27, 28};
  m.SupersededByMaster = true;
}

TEST(RecordDumps, TextsOfTheAgentRecords) {
  MigrationTaskInfo record;
  FillEveryRecordField(record);
  // Fetch entry with a URL carrying a query; the dump drops the query, the JSON keeps it.
  const FileSystemFetchStatus fetched{"f", "https://fetch.example/f?sig=3", 1};
  // Pairs of produced and expected text. %#v gives type-qualified names and quoted strings, %+v
  // bare names and unquoted values. The STS answer masks Sk and SessionToken but prints Ak, and an
  // empty FetchStatus prints as an empty list.
  const struct {
    std::string dump;
    const char* want;
  } cases[] = {
      {platform::Sprintf("%#v", EveryItemField()),
       "agent.TaskInfoItem{Name:\"n\", TaskID:\"t\", RunningStatus:1, MigrationDone:2, Strategy:3, "
       "SrcAkEncrypt:\"******\", SrcSkEncrypt:\"******\", SrcProvider:\"S3\", SrcBucket:\"sb\", "
       "SrcPrefix:\"sp/\", SrcEndpoint:\"se\", SrcRegion:\"sr\", "
       "SrcObjectURL:\"https://list.example/l\", DstAkEncrypt:\"******\", DstSkEncrypt:\"******\", "
       "DstBucket:\"db\", DstPrefix:\"dp/\", DstEndpoint:\"de\", DstRegion:\"dr\", DstACL:\"private\", "
       "DstStorageClass:\"dsc\", DstBucketStorageClass:\"dbsc\", TotalCount:4, TotalBytes:5, "
       "FinishedCount:6, FailedCount:7, ListFileSliceURL:\"https://slice.example/s\", "
       "ListFileSliceName:\"s1\", ListFileSliceIndex:8, Offset:9, DispatchDone:true, DailyStartTime:10, "
       "DailyEndTime:11, KeepPath:12, FileSystemListDone:13, SrcObjectStartTime:14, "
       "SrcObjectEndTime:15, NotIncludeConfig:\"x\"}"},
      {platform::Sprintf("%#v", record),
       "agent.MigrationTaskInfo{Stop:true, TaskID:\"t\", Name:\"n\", RunningStatus:2, Strategy:3, "
       "SrcDataProvider:\"S3\", SrcAkEncrypt:\"******\", SrcSkEncrypt:\"******\", SrcBucket:\"sb\", "
       "SrcPrefix:\"sp/\", SrcEndpoint:\"se\", SrcRegion:\"sr\", "
       "SrcObjectURL:\"https://list.example/l\", DstAkEncrypt:\"******\", DstSkEncrypt:\"******\", "
       "DstBucket:\"db\", DstPrefix:\"dp/\", DstEndpoint:\"de\", DstRegion:\"dr\", DstACL:\"private\", "
       "DstStorageClass:\"dsc\", DstBucketStorageClass:\"dbsc\", BandWidth:4, "
       "ListFileSliceURL:\"https://slice.example/s\", IsListFileURLValid:true, "
       "LocalTaskFileName:\"local\", LocalTaskFileSize:5, DailyStartTime:6, DailyEndTime:7, KeepPath:8, "
       "MigrationDone:9, "
       "DispcheckPoint:agent.DispatchCheckPoint{DispatchProcessedCount:agent.ProcessedCount{TotalObjectCount:10, "
       "TotalObjectBytes:11, TotalFinishedCount:12, TotalFailCount:13}, Offset:14, DispatchDone:true, "
       "ListFileSliceNum:15, CurrentSliceReadDone:true, CurrentSliceDispatchDone:false}, "
       "SnapShotCheckPoint:agent.SnapshotInfo{DispatchOffset:16, DispatchDone:true}, "
       "FileSystemListDone:17, FileSystemLocalListDone:18, "
       "FSListCheckPoint:agent.FileSystemListCheckPoint{SliceIndexNum:19, TotalCount:20, TotalBytes:21, "
       "FsListDone:22}, SrcObjectStartTime:23, SrcObjectEndTime:24, NotIncludeConfig:\"x\", "
       "NotIncludeSetting:[]string{\"a\", \"b\"}}"},
      {platform::Sprintf("%+v", record),
       "{Stop:true TaskID:t Name:n RunningStatus:2 Strategy:3 SrcDataProvider:S3 SrcAkEncrypt:****** "
       "SrcSkEncrypt:****** SrcBucket:sb SrcPrefix:sp/ SrcEndpoint:se SrcRegion:sr "
       "SrcObjectURL:https://list.example/l DstAkEncrypt:****** DstSkEncrypt:****** DstBucket:db "
       "DstPrefix:dp/ DstEndpoint:de DstRegion:dr DstACL:private DstStorageClass:dsc "
       "DstBucketStorageClass:dbsc BandWidth:4 ListFileSliceURL:https://slice.example/s "
       "IsListFileURLValid:true LocalTaskFileName:local LocalTaskFileSize:5 DailyStartTime:6 "
       "DailyEndTime:7 KeepPath:8 MigrationDone:9 "
       "DispcheckPoint:{DispatchProcessedCount:{TotalObjectCount:10 TotalObjectBytes:11 "
       "TotalFinishedCount:12 TotalFailCount:13} Offset:14 DispatchDone:true ListFileSliceNum:15 "
       "CurrentSliceReadDone:true CurrentSliceDispatchDone:false} SnapShotCheckPoint:{DispatchOffset:16 "
       "DispatchDone:true} FileSystemListDone:17 FileSystemLocalListDone:18 "
       "FSListCheckPoint:{SliceIndexNum:19 TotalCount:20 TotalBytes:21 FsListDone:22} "
       "SrcObjectStartTime:23 SrcObjectEndTime:24 NotIncludeConfig:x NotIncludeSetting:[a b]}"},
      {platform::Sprintf("%#v", AgentFileSystemNotify{1, 2, 3, 4, "t", "db", {fetched}}),
       "agent.AgentFileSystemNotify{SliceIndexNum:1, TotalCount:2, TotalBytes:3, FsListDone:4, "
       "TaskID:\"t\", DstBucket:\"db\", "
       "FetchStatus:[]agent.FileSystemFetchStatus{agent.FileSystemFetchStatus{FileName:\"f\", "
       "FileURL:\"https://fetch.example/f\", FetchDone:1}}}"},
      {platform::Sprintf("%#v", AgentFileSystemNotify{}),
       "agent.AgentFileSystemNotify{SliceIndexNum:0, TotalCount:0, TotalBytes:0, FsListDone:0, "
       "TaskID:\"\", DstBucket:\"\", FetchStatus:[]agent.FileSystemFetchStatus{}}"},
      {platform::Sprintf("%#v", AgentGetUploadSTSRes{"m", 200, "sts-ak", "sts-sk", "sts-token", "b"}),
       "agent.AgentGetUploadSTSRes{Message:\"m\", StatusCode:200, Ak:\"sts-ak\", Sk:\"******\", "
       "SessionToken:\"******\", BucketName:\"b\"}"},
      {platform::Sprintf("%#v", FlowControlCfg{1, 2, 3, {"b:1:2:3"}}),
       "agent.FlowControlCfg{QPS:1, BandWidth:2, FlowControlInterval:3, "
       "BucketFlowControl:[]string{\"b:1:2:3\"}}"},
  };
  // Every pair is checked even after a mismatch, since EXPECT_EQ does not stop the test.
  for (const auto& c : cases) EXPECT_EQ(c.dump, c.want);
}

// Decoding what was encoded gives the same text again.
template <class R>
std::string Json(const R& record) {
  // Encodes, decodes into a fresh record and encodes again; the two texts must match. The text is
  // parsed into nlohmann::json, whose objects keep keys sorted, so a match shows the key order
  // comes from the record type and not from the input.
  const std::string text = MarshalJson(record);
  R back;
  EXPECT_TRUE(UnmarshalJson(nlohmann::json::parse(text), back)) << text;
  EXPECT_EQ(MarshalJson(back), text);
  // Returns the first encoding for comparison with the expected text.
  return text;
}

TEST(MasterRecordsJson, TextsOfEveryRecord) {
  // Positional update item: finished 1, failed 2, bytes 3, offset 4, slice dispatch done, dispatch
  // not done, list URL needs update, one failed object.
  const UpdateTaskReqItem update{"n", "t", 1, 2, 3, 4, true, false, true, {{"o", 5, "sc", "e"}}};
  // Answer item: dispatch done, next slice s2 with its URL, URL valid, item status 6.
  const UpdateResItem answer{"n", "t", true, "s2", "https://slice.example/s2?sig=4", true, 6};
  const FileSystemFetchStatus fetched{"f", "https://fetch.example/f?sig=3", 1};
  // Keys are camelCase except the four encrypted fields, which keep their capitalised names, and
  // SrcObjectURL goes out as urlList. An empty TaskInfoItem writes every key, with null for byte
  // fields, while an empty result list is written as [].
  const struct {
    std::string json;
    const char* want;
  } cases[] = {
      {Json(EveryItemField()),
       "{\"name\":\"n\",\"taskId\":\"t\",\"runningStatus\":1,\"migrationDone\":2,\"strategy\":3,"
       "\"SrcAkEncrypt\":\"YQ==\",\"SrcSkEncrypt\":\"Yg==\",\"srcProvider\":\"S3\",\"srcBucket\":\"sb\","
       "\"srcPrefix\":\"sp/\",\"srcEndpoint\":\"se\",\"srcRegion\":\"sr\","
       "\"urlList\":\"https://u:p@list.example/l?sig=1\",\"DstAkEncrypt\":\"Yw==\","
       "\"DstSkEncrypt\":\"ZA==\",\"dstBucket\":\"db\",\"dstPrefix\":\"dp/\",\"dstEndpoint\":\"de\","
       "\"dstRegion\":\"dr\",\"dstAcl\":\"private\",\"dstStorageClass\":\"dsc\","
       "\"dstBucketStorageClass\":\"dbsc\",\"totalCount\":4,\"totalBytes\":5,\"finishedCount\":6,"
       "\"failedCount\":7,\"listFileSliceUrl\":\"https://slice.example/s?sig=2\","
       "\"listFileSliceName\":\"s1\",\"listFileSliceIndex\":8,\"offset\":9,\"dispatchDone\":true,"
       "\"dailyStartTime\":10,\"dailyEndTime\":11,\"keepPath\":12,\"fileSystemListDone\":13,"
       "\"srcObjectStartTime\":14,\"srcObjectEndTime\":15,\"notIncludeConfig\":\"x\"}"},
      {Json(AgentInitResBody{"m", 1, {TaskInfoItem{}}, 2, "tok"}),
       "{\"message\":\"m\",\"statusCode\":1,\"result\":[{\"name\":\"\",\"taskId\":\"\","
       "\"runningStatus\":0,\"migrationDone\":0,\"strategy\":0,\"SrcAkEncrypt\":null,"
       "\"SrcSkEncrypt\":null,\"srcProvider\":\"\",\"srcBucket\":\"\",\"srcPrefix\":\"\","
       "\"srcEndpoint\":\"\",\"srcRegion\":\"\",\"urlList\":\"\",\"DstAkEncrypt\":null,"
       "\"DstSkEncrypt\":null,\"dstBucket\":\"\",\"dstPrefix\":\"\",\"dstEndpoint\":\"\","
       "\"dstRegion\":\"\",\"dstAcl\":\"\",\"dstStorageClass\":\"\",\"dstBucketStorageClass\":\"\","
       "\"totalCount\":0,\"totalBytes\":0,\"finishedCount\":0,\"failedCount\":0,"
       "\"listFileSliceUrl\":\"\",\"listFileSliceName\":\"\",\"listFileSliceIndex\":0,\"offset\":0,"
       "\"dispatchDone\":false,\"dailyStartTime\":0,\"dailyEndTime\":0,\"keepPath\":0,"
       "\"fileSystemListDone\":0,\"srcObjectStartTime\":0,\"srcObjectEndTime\":0,"
       "\"notIncludeConfig\":\"\"}],\"totalCount\":2,\"agentToken\":\"tok\"}"},
      {Json(AgentListTaskResBody{"m", 1, {}, 2}),
       "{\"message\":\"m\",\"statusCode\":1,\"result\":[],\"totalCount\":2}"},
      {Json(AgentInitializationConfig{{"a", "b"}}),
       "{\"taskIdList\":[\"a\",\"b\"]}"},
      {Json(AgentUpdateReqConfig{{update}, "tok"}),
       "{\"taskUpdateInfo\":[{\"name\":\"n\",\"taskId\":\"t\",\"finishedCount\":1,\"failedCount\":2,"
       "\"totalBytes\":3,\"offset\":4,\"sliceDispatchDone\":true,\"dispatchDone\":false,"
       "\"needUpdateListUrl\":true,\"failedTasks\":[{\"objectName\":\"o\",\"size\":5,"
       "\"storageClass\":\"sc\",\"errInfo\":\"e\"}]}],\"agentToken\":\"tok\"}"},
      {Json(AgentUpdateResBody{"m", 1, {answer}, 2}),
       "{\"message\":\"m\",\"statusCode\":1,\"result\":[{\"name\":\"n\",\"taskId\":\"t\","
       "\"dispatchDone\":true,\"nextSliceFileName\":\"s2\","
       "\"nextSliceFileUrl\":\"https://slice.example/s2?sig=4\",\"nextUrlValid\":true,"
       "\"statusCode\":6}],\"totalCount\":2}"},
      {Json(AgentQuitReqConfig{"tok"}),
       "{\"agentToken\":\"tok\"}"},
      {Json(AgentFileSystemNotify{1, 2, 3, 4, "t", "db", {fetched}}),
       "{\"sliceIndexNum\":1,\"totalCount\":2,\"totalBytes\":3,\"fsListDone\":4,\"taskId\":\"t\","
       "\"dstBucket\":\"db\",\"fetchStatus\":[{\"fileName\":\"f\","
       "\"fileUrl\":\"https://fetch.example/f?sig=3\",\"fetchDone\":1}]}"},
      {Json(AgentFileSystemNotifyResBody{"m", 1, 2, {fetched}}),
       "{\"message\":\"m\",\"statusCode\":1,\"allFetchDone\":2,\"fetchStatus\":[{\"fileName\":\"f\","
       "\"fileUrl\":\"https://fetch.example/f?sig=3\",\"fetchDone\":1}]}"},
      {Json(AgentGetUploadSTSReq{"base", 3600, "t"}),
       "{\"baseFileName\":\"base\",\"expirationTime\":3600,\"taskId\":\"t\"}"},
      {Json(AgentGetUploadSTSRes{"m", 200, "sts-ak", "sts-sk", "sts-token", "b"}),
       "{\"message\":\"m\",\"statusCode\":200,\"ak\":\"sts-ak\",\"sk\":\"sts-sk\","
       "\"sessionToken\":\"sts-token\",\"bucketName\":\"b\"}"},
  };
  // Each pair is compared; the round trip inside Json already ran while the table was built.
  for (const auto& c : cases) EXPECT_EQ(c.json, c.want);
}

}  // namespace
}  // namespace agent
