/*
 * Builds the JSON item the fake master lists for one migration task, from either an HTTP URL-list
 * description or a local file-system one. Both items carry runningStatus 2, region "bj", STANDARD
 * storage classes and a daily window from 0 to 1440. The HTTP item fills the full set of progress
 * and slice fields, starting at zero. The file-system item carries only the fields that kind of
 * migration reads. ordered_json keeps the keys in the order written, so the result suits
 * FakeMaster::SetMigrations, which takes ordered_json items.
 */
#include "tests/fakes/agent_run/migration_item.h"

namespace fakes {

// The source keys are null and the source location is empty, because the objects come from the
// slice named by listFileSliceName and listFileSliceUrl. listFileSliceIndex and offset start at 0,
// so the agent begins at the first line of the first slice.
nlohmann::ordered_json MigrationItem(const HttpMigration& m) {
  return nlohmann::ordered_json{
      {"name", m.name},
      {"taskId", m.taskId},
      {"runningStatus", 2},
      {"migrationDone", 0},
      {"strategy", m.strategy},
      {"SrcAkEncrypt", nullptr},
      {"SrcSkEncrypt", nullptr},
      {"srcProvider", "HTTP"},
      {"srcBucket", ""},
      {"srcPrefix", ""},
      {"srcEndpoint", ""},
      {"srcRegion", ""},
      {"urlList", ""},
      {"DstAkEncrypt", m.dstAkEncrypt},
      {"DstSkEncrypt", m.dstSkEncrypt},
      {"dstBucket", m.dstBucket},
      {"dstPrefix", m.dstPrefix},
      {"dstEndpoint", m.dstEndpoint},
      {"dstRegion", "bj"},
      {"dstAcl", ""},
      {"dstStorageClass", "STANDARD"},
      {"dstBucketStorageClass", "STANDARD"},
      {"totalCount", m.totalCount},
      {"totalBytes", 0},
      {"finishedCount", 0},
      {"failedCount", 0},
      {"listFileSliceUrl", m.sliceUrl},
      {"listFileSliceName", m.sliceName},
      {"listFileSliceIndex", 0},
      {"offset", 0},
      {"dispatchDone", false},
      {"dailyStartTime", 0},
      {"dailyEndTime", 1440},
      {"keepPath", 0},
      {"fileSystemListDone", 0},
      {"srcObjectStartTime", 0},
      {"srcObjectEndTime", 0},
      {"notIncludeConfig", ""},
  };
}

// The name is always "local" and the destination prefix always "backup". fileSystemListDone 0
// means no listing has been reported yet; FakeMaster::AnswerFsNotify sets it to 1.
nlohmann::ordered_json MigrationItem(const FileSystemMigration& m) {
  return nlohmann::ordered_json{{"name", "local"},
                                {"taskId", m.taskId},
                                {"runningStatus", 2},
                                {"srcProvider", "FILESYSTEM"},
                                {"srcPrefix", m.srcPrefix},
                                {"DstAkEncrypt", m.dstAkEncrypt},
                                {"DstSkEncrypt", m.dstSkEncrypt},
                                {"dstBucket", m.dstBucket},
                                {"dstEndpoint", m.dstEndpoint},
                                {"dstPrefix", "backup"},
                                {"dstRegion", "bj"},
                                {"dstStorageClass", "STANDARD"},
                                {"dstBucketStorageClass", "STANDARD"},
                                {"dailyStartTime", 0},
                                {"dailyEndTime", 1440},
                                {"fileSystemListDone", 0},
                                {"notIncludeConfig", m.notInclude}};
}

}  // namespace fakes
