/*
 * Tests the local-file adapter and ReadFileRange against files in a temporary directory made for
 * each test. It covers exact inclusive ranges and their errors, a size taken from the task and a
 * time taken from the file, reads that fail once the file's length changes after the adapter was
 * built, a missing file, and source types the factory refuses.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "mig_worker/codes/tables.h"
#include "mig_worker/sources/data_source.h"
#include "mig_worker/sources/gmt_time.h"
#include "mig_worker/sources/read_file_range.h"
#include "tests/mig_worker/sources/source_test_util.h"
#include "tests/mig_worker/worker_log_capture.h"

namespace worker {
namespace {

using testing::ReadAll;
using testing::WholeRead;


class FileSourceTest : public ::testing::Test {
 protected:
  // The directory name joins the process id and the test name, so parallel runs and separate tests
  // never share files. Any directory an earlier run left behind is removed first.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("fs-source-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Truncates and rewrites the file, which lets tests shrink or grow a file under an adapter that
  // is already built.
  std::string Write(const std::string& name, const std::string& data) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << data;
    return path.string();
  }

  // Sets only the fields this adapter reads: the type, the path as the object name, and the listed
  // size.
  common::TaskInfo FsTask(const std::string& path, int64_t size) {
    common::TaskInfo t;
    t.SrcType = MigrateFromFSToYOT;
    t.SrcObjectName = path;
    t.ObjectSize = size;
    return t;
  }

  std::filesystem::path dir_;
};

TEST_F(FileSourceTest, ReadFileRangeReadsExactlyTheRange) {
  const std::string path = Write("f", "0123456789");
  struct Case {
    int64_t start, end;
    std::string want;  // or the error text
    bool ok;
  };
  // Ranges are inclusive, so 3-5 reads "345", and an end one below the start reads nothing. 8-12
  // asks for 5 bytes of which only "89" exist, so it fails with a count of 2.
  const Case cases[] = {
      {0, 9, "0123456789", true},
      {3, 5, "345", true},
      {4, 3, "", true},  // end = start - 1: nothing
      {4, 2, "invalid range: endOffset (2) less than startOffset (4)", false},
      {8, 12, "read length mot match: request 5 bytes, only read 2 bytes", false},  // beyond the end
  };
  for (const auto& c : cases) {
    auto body = ReadFileRange(path, c.start, c.end);
    if (c.ok) {
      ASSERT_TRUE(body.has_value()) << body.error().Message();
      EXPECT_EQ(ReadAll(*body->Stream()), c.want);
    } else {
      ASSERT_FALSE(body.has_value());
      EXPECT_EQ(body.error().Message(), c.want);
    }
  }
  auto missing = ReadFileRange((dir_ / "none").string(), 0, 1);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Message().starts_with("cannot open file: open ")) << missing.error().Message();
  // A negative start fails at the seek rather than at the read.
  EXPECT_TRUE(ReadFileRange(path, -1, 1).error().Message().starts_with("cannot move pointer to start offset: "));
}

TEST_F(FileSourceTest, AdapterTakesTheListedSizeAndTheFileTime) {
  const std::string path = Write("photo.jpg", "hello world");
  // Both the access and modification times are set to the same instant. The adapter reports it as
  // an HTTP date, and parseGMTToUnix gives back the same seconds.
  const struct timespec times[2] = {{1136214245, 0}, {1136214245, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  common::TaskInfo task = FsTask(path, 11);
  auto source = newDataSource(task, 7);
  ASSERT_TRUE(source.has_value()) << source.error().Message();

  EXPECT_EQ((*source)->getLastModified(), "Mon, 02 Jan 2006 15:04:05 GMT");
  EXPECT_EQ(parseGMTToUnix((*source)->getLastModified()).value(), 1136214245);
  const SourceMeta meta = (*source)->getMeta();
  // A file has no storage class of its own and reports "unknown".
  EXPECT_EQ(meta.storageClass, "unknown");
  ASSERT_NE(meta.args, nullptr);
  EXPECT_EQ(meta.args->ContentLength, 11);
  EXPECT_EQ((*source)->getMeta().args, meta.args);  // one record, changed in place by the caller

  auto whole = (*source)->getBodyStream(WholeRead(11));
  ASSERT_TRUE(whole.has_value()) << whole.error().Message();
  EXPECT_EQ(ReadAll(*whole->Stream()), "hello world");
  // The part covers inclusive offsets 6 to 10, which is the 5 bytes "world".
  auto part = (*source)->getBodyStream(
      YotUploadInfo{.uploadID = "u", .partNumber = 2, .rangeStart = 6, .rangeEnd = 10, .contentLength = 5});
  ASSERT_TRUE(part.has_value()) << part.error().Message();
  EXPECT_EQ(ReadAll(*part->Stream()), "world");
}

TEST_F(FileSourceTest, AFileThatChangedSinceListingFailsTheRead) {
  const std::string path = Write("grows", "0123456789");
  common::TaskInfo task = FsTask(path, 10);
  auto source = newDataSource(task, 1);
  ASSERT_TRUE(source.has_value());

  Write("grows", "0123");  // shrank
  testing::WorkerLogCapture log;
  auto whole = (*source)->getBodyStream(WholeRead(10));
  ASSERT_FALSE(whole.has_value());
  // After shrinking to 4 bytes, the whole read fails its length check. The part 2-7 asks for 6
  // bytes but finds only "23", and this failure is also logged under logid 1.
  EXPECT_EQ(whole.error().Message(), "get body stream size: 4 not match the actual content length: 10");
  auto part = (*source)->getBodyStream(YotUploadInfo{.uploadID = "u", .partNumber = 1, .rangeStart = 2, .rangeEnd = 7, .contentLength = 6});
  ASSERT_FALSE(part.has_value());
  EXPECT_EQ(part.error().Message(), "read length mot match: request 6 bytes, only read 2 bytes");
  EXPECT_TRUE(log.Contains("[logid:1] fs task read file " + path + " error: read length mot match"));

  // Thirteen bytes are present, but the read stops at 11, one past the expected 10. That single
  // extra byte is enough to show that the file grew.
  Write("grows", "0123456789ABC");  // grew: the bounded read sees one byte too many
  EXPECT_EQ((*source)->getBodyStream(WholeRead(10)).error().Message(),
            "get body stream size: 11 not match the actual content length: 10");
}

TEST_F(FileSourceTest, AMissingFileFailsConstruction) {
  testing::WorkerLogCapture log;
  const std::string path = (dir_ / "gone").string();
  common::TaskInfo task = FsTask(path, 3);
  auto source = newDataSource(task, 9);
  ASSERT_FALSE(source.has_value());
  // The message is the stat call's error text for the path.
  EXPECT_EQ(source.error().Message(), "stat " + path + ": No such file or directory");
  EXPECT_TRUE(log.Contains("[logid:9] fs task obtain file " + path + " info error: stat "));
}

// Types with no adapter fail in newDataSource, with the type number in the message.
TEST(SourceFactoryTest, RefusesTypesWithoutAnAdapter) {
  // 0 and 16 name no transfer direction.
  for (int32_t type : {0, 16}) {
    common::TaskInfo task;
    task.SrcType = type;
    auto source = newDataSource(task, 1);
    ASSERT_FALSE(source.has_value()) << type;
    EXPECT_EQ(source.error().Message(), "taskType: " + std::to_string(type) + " not suppost");
  }
}

}  // namespace
}  // namespace worker
