// The factory hands each object-store direction to its own adapter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapter_testing.h"
#include "mig_worker/codes/tables.h"

namespace worker {
namespace {

TEST(ObjectStoreSourceFactory, EachDirectionReachesItsAdapter) {
  testing::EnsureWorkerGlobals();
  // Each builder refuses an endpoint it cannot reach in its own words, before any request.
  const std::vector<std::pair<int32_t, std::string>> cases = {
      {MigrateFromCOSToYOT, "parse source endpoint error: cos client: unsupported endpoint scheme \"ftp\""},
      {MigrateFromOBSToYOT, "wrong source information, init error: obs client: unsupported endpoint scheme \"ftp\""},
      {MigrateFromS3ToYOT, "s3 client: unsupported endpoint scheme \"ftp\""},
      {MigrateFromKS3ToYOT, "ks3 client: unsupported endpoint scheme \"ftp\""},
      {MigrateFromYOTSHAREToYOT, "sessionToken should not be empty"},
  };
  for (const auto& [type, want] : cases) {
    common::TaskInfo task = testing::SourceTask(type, "ak", "sk", "ftp://store.test", "bucket", "key", 1);
    task.SrcStorageClass = "STANDARD";
    if (type == MigrateFromYOTSHAREToYOT) task.SrcEndpoint = "127.0.0.1:1";
    auto source = newDataSource(task, 1);
    ASSERT_FALSE(source.has_value()) << type;
    EXPECT_EQ(source.error().Message(), want) << type;
  }
  // The yot directions build their client from the task's keys.
  for (int32_t type : {MigrateFromYOTToYOT, MigrateFromYOTToFS}) {
    common::TaskInfo task = testing::SourceTask(type, "ak", "", "127.0.0.1:1", "bucket", "key", 1);
    auto source = newDataSource(task, 1);
    ASSERT_FALSE(source.has_value()) << type;
    EXPECT_EQ(source.error().Message(), "secretKey should not be empty") << type;
  }
}

}  // namespace
}  // namespace worker
