// URL and bucket migrations through one mixed-role agent whose byte budget holds one object at
// a time: a URL task learns its size only once it holds a transfer slot, a bucket task is
// sized before. The URL tasks are handed out first and hold both slots while they look at
// their sources when the bucket tasks arrive. Every object of both migrations is stored and
// counted; the worker never waits on its own slots and budget.
#include <gtest/gtest.h>

#include <csignal>

#include "tests/reliability/reliability_fixture.h"

namespace reliability {
namespace {

using MixedSources = FaultDeployment;

constexpr size_t kObjectBytes = 1 << 20;  // one BlockSize: a single put, the whole byte budget
constexpr int kUrlObjects = 2;            // one per transfer slot
constexpr int kBucketObjects = 4;

TEST_F(MixedSources, UrlAndBucketObjectsOverTwoSlotsAndOneObjectOfBudgetAllFinish) {
  for (int i = 0; i < kUrlObjects; ++i) {
    const std::string name = "url-" + std::to_string(i) + ".bin";
    AddObject(name, kObjectBytes);
    source.Delay("/src/" + name, 1s);
  }
  store.AddBucket(kSrcBucket);
  std::map<std::string, std::string> bucketObjects;
  std::string slice;
  for (int i = 0; i < kBucketObjects; ++i) {
    const std::string name = "bucket-" + std::to_string(i) + ".bin";
    fakes::StoredObject object;
    object.data = std::make_shared<const std::string>(kObjectBytes, static_cast<char>('a' + i));
    bucketObjects[name] = object.data.str();
    slice += fakes::SliceLine(name, "STANDARD", static_cast<int64_t>(kObjectBytes));
    store.PutObject(kSrcBucket, name, std::move(object));
  }
  master.SetMigrations(
      {UrlMigrationItem(), YotSourceItem(fakes::MigrationItem(Migration("bucket-1", kBucketObjects, slice)))});
  // The bucket tasks come after the URL tasks, while those still look at their sources.
  source.Delay("/lists/bucket-1-0", 300ms);

  conf.Set("Log", "LogLevel", "INFO")
      .Set("Worker", "MaxConcurrency", "2")
      .Set("Worker", "BlockSize", std::to_string(kObjectBytes))
      .Set("Worker", "MultiMaxConcurrency", "2")
      .Set("Worker", "MaxBandWidth", "8");  // Mbit/s: 1 MiB in flight
  auto agent = StartAgent(conf);
  const auto last = WaitForFinalReport(kUrlObjects, 60s);
  const bool bucketCounted = WaitForCounted("bucket-1", kBucketObjects, 0, 10s);
  agent->Signal(SIGTERM);
  agent->Wait();
  KeepOutput("agent", *agent);

  ASSERT_FALSE(last.is_null()) << LastReport(kTaskId).dump() << "\n" << LastReport("bucket-1").dump();
  ExpectEveryObjectDone(last);
  EXPECT_TRUE(bucketCounted) << LastReport("bucket-1").dump();
  EXPECT_EQ(LastReport("bucket-1")["totalBytes"], kBucketObjects * static_cast<int64_t>(kObjectBytes));
  for (const auto& [name, bytes] : bucketObjects) EXPECT_TRUE(Stored(name) == bytes) << name;
}

}  // namespace
}  // namespace reliability
