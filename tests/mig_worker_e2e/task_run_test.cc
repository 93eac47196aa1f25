// The execution of a prepared task, with a source held in memory and a client of the fake
// store made here, so that the SDK's own retries do not sleep.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "mig_worker/setup/static_init.h"
#include "mig_worker/transfer/storage_class.h"
#include "mig_worker/transfer/task.h"
#include "nuv-sdk/http/client.h"
#include "nuv-sdk/services/yot/client.h"
#include "tests/fakes/yot/fake_yot_store.h"
#include "tests/mig_worker_e2e/worker_fixture.h"

namespace worker::testing {
namespace {

class MemorySource final : public DataSource {
 public:
  MemorySource(std::string data, std::string storageClass) : data_(std::move(data)) {
    args_.ContentLength = static_cast<int64_t>(data_.size());
    args_.StorageClass = std::move(storageClass);
  }
  platform::Result<nuv::Body> getBodyStream(const YotUploadInfo& info) const override {
    if (info.uploadID.empty()) return nuv::NewBodyFromBytes(data_);
    return nuv::NewBodyFromBytes(data_.substr(info.rangeStart, info.contentLength));
  }
  std::string getLastModified() const override { return ""; }
  SourceMeta getMeta() override { return {"memory", &args_}; }

 private:
  std::string data_;
  nuv::yot::api::PutObjectArgs args_;
};

class TaskRunTest : public WorkerE2ETest {
 protected:
  void SetUp() override {
    WorkerE2ETest::SetUp();
    auto client = nuv::yot::NewClientWithConfig(nuv::yot::YotClientConfiguration{kAk, kSk, store_.Endpoint(), true, false});
    ASSERT_TRUE(client);
    (*client)->Nuv->SetSleepFunction([](std::chrono::milliseconds) {});
    client_ = *client;
    info_.DstBucketName = kBucket;
    info_.DstObjectName = "run.bin";
    info_.DstStorageClass = "STANDARD";
  }

  Task MakeRunTask(std::unique_ptr<DataSource> source) {
    Task task;
    task.yotClient = client_;
    task.dataSource = std::move(source);
    task.taskInfo = &info_;
    task.logID = 7;
    return task;
  }

  std::shared_ptr<nuv::yot::Client> client_;
  common::TaskInfo info_;
};

TEST_F(TaskRunTest, EveryAttemptChoosesTheStorageClassFromTheSourcesOwnClass) {
  info_.DstStorageClass = "SAME_AS_SOURCE";
  info_.DstBucketStorageClass = "MAZ_STANDARD";
  info_.ObjectSize = 5;
  // The request layer tries four times; the attempt then fails on the client side and the
  // next one puts.
  store_.AddFault(fakes::Fault::Cut().OnMethod("PUT").Times(4));
  Task task = MakeRunTask(std::make_unique<MemorySource>("hello", "STANDARD"));
  auto [code, error] = task.Run();

  EXPECT_EQ(code, YOTOK) << (error ? error->Message() : "");
  const auto puts = RequestsFor("run.bin");
  ASSERT_EQ(std::ranges::count(puts, std::string("PUT"), &fakes::RecordedRequest::method), 5);
  for (const auto& put : puts) {
    if (put.method == "PUT") {
      EXPECT_EQ(put.Header("x-nuv-storage-class"), "MAZ_STANDARD");
    }
  }
}

TEST_F(TaskRunTest, ARefusedStorageClassEndsTheRunWithoutARequest) {
  info_.DstStorageClass = "SAME_AS_SOURCE";
  info_.DstBucketStorageClass = "MAZ_STANDARD_IA";
  info_.ObjectSize = 5;
  Task task = MakeRunTask(std::make_unique<MemorySource>("hello", "COLD"));
  auto [code, error] = task.Run();

  EXPECT_EQ(code, DestinationStorageClassError);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Message(), "the destination storageClass: COLD not support migrate to yot MAZ");
  EXPECT_TRUE(store_.Requests().empty());
}

TEST_F(TaskRunTest, AReadHeldTooLongByLowHostMemoryGivesTheTaskBackAndAbortsItsUpload) {
  // The host never has more than the threshold available; the gate gives up at once.
  const HostMemoryGate starved(
      int64_t{1} << 40, std::chrono::milliseconds(0), [] { return platform::Result<int64_t>(1); },
      [](std::stop_token, std::chrono::milliseconds) { return true; });
  struct Case {
    const char* object;
    int64_t size;
    size_t uploadsStarted;
  };
  const Case cases[] = {{"single.bin", 5, 0}, {"parts.bin", 3 << 20, 1}};  // BlockSize is 1 MiB
  for (const Case& c : cases) {
    info_.DstObjectName = c.object;
    info_.ObjectSize = c.size;
    Task task = MakeRunTask(std::make_unique<MemorySource>(std::string(static_cast<size_t>(c.size), 'x'), "STANDARD"));
    task.memoryGate = &starved;
    auto [code, error] = task.Run();

    EXPECT_EQ(code, OssArchiveUnfinished) << c.object;
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Message(), "the host's available memory stayed at or below MemUsedThreshHold, resend to task service");
    // One attempt that sent no byte; a started upload is aborted, not left open.
    const auto requests = RequestsFor(c.object);
    EXPECT_EQ(std::ranges::count(requests, std::string("PUT"), &fakes::RecordedRequest::method), 0) << c.object;
    EXPECT_EQ(std::ranges::count(requests, std::string("POST"), &fakes::RecordedRequest::method), c.uploadsStarted);
    EXPECT_EQ(std::ranges::count(requests, std::string("DELETE"), &fakes::RecordedRequest::method), c.uploadsStarted);
  }
}

TEST(StorageClassTest, ChoiceByDestinationBucketAndSourceClass) {
  struct Case {
    std::string dst, bucket, source, chosen;
  };
  const std::vector<Case> cases = {
      {"STANDARD_IA", "MAZ_STANDARD", "COLD", "STANDARD_IA"},
      {"MAZ_STANDARD_IA", "", "", "MAZ_STANDARD_IA"},
      {"SAME_AS_SOURCE", "MAZ_STANDARD", "STANDARD", "MAZ_STANDARD"},
      {"SAME_AS_SOURCE", "MAZ_STANDARD_IA", "STANDARD_IA", "MAZ_STANDARD_IA"},
      {"SAME_AS_SOURCE", "MAZ_STANDARD", "", "refused: the destination storageClass:  not support migrate to yot MAZ"},
      {"SAME_AS_SOURCE", "STANDARD", "ARCHIVE", "ARCHIVE"},
      {"SAME_AS_SOURCE", "COLD", "", ""},
      {"standard", "", "STANDARD", "refused: the destination storageClass: standard not supported"},
      {"", "", "STANDARD", "refused: the destination storageClass:  not supported"},
  };
  for (const Case& c : cases) {
    auto chosen = chooseStorageClass(c.dst, c.bucket, c.source);
    EXPECT_EQ(chosen ? *chosen : "refused: " + chosen.error().Message(), c.chosen) << c.dst << "/" << c.bucket << "/" << c.source;
  }
}

TEST_F(TaskRunTest, AYotObjectIsDownloadedIntoALocalFileOnlyWhenWhole) {
  fakes::StoredObject object;
  object.data = std::make_shared<const std::string>("object bytes");
  store_.PutObject(kBucket, "photos/p.jpg", object);
  info_.SrcType = MigrateFromYOTToFS;
  info_.SrcBucketName = kBucket;
  MaxRetry = 1;

  info_.SrcObjectName = "photos/p.jpg";
  info_.DstObjectName = dir_ + "/dl/photos/p.jpg";
  Task copy = MakeRunTask(nullptr);
  EXPECT_EQ(copy.Run().first, YOTOK);
  std::stringstream got;
  got << std::ifstream(info_.DstObjectName).rdbuf();
  EXPECT_EQ(got.str(), "object bytes");

  info_.SrcObjectName = "photos/missing.jpg";
  Task missing = MakeRunTask(nullptr);
  auto [code, error] = missing.Run();
  EXPECT_EQ(code, GetObjectError);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Message(), "download yot object to filesystem error");
  std::stringstream kept;
  kept << std::ifstream(info_.DstObjectName).rdbuf();
  EXPECT_EQ(kept.str(), "object bytes");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ + "/dl/photos"), {}), 1);
}

}  // namespace
}  // namespace worker::testing
