/*
 * End-to-end tests of the worker copying one local file to another local path. Each test writes
 * source and destination files under the fixture's dir_, runs a single task through RunTasks, then
 * checks the access-log status, the task's error text and the destination directory's contents.
 * OtherEntries shows any staged file left next to the destination, and each test expects none. A
 * task goes from dir_/src/<relative> to dir_/out/<relative>: a/b/c.txt lands at
 * dir_/out/a/b/c.txt.
 */
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/mig_worker_e2e/worker_fixture.h"

namespace worker::testing {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // A missing file reads as "<absent>", so it compares unequal to any expected content instead of
  // failing the read.
  if (!file) return "<absent>";
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  // Parents are made first so tests can place files at any depth.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

// Names in a directory that are not the given ones: staged files left behind.
std::vector<std::string> OtherEntries(const std::string& dir, const std::set<std::string>& expected) {
  std::vector<std::string> others;
  // Only direct entries of dir are listed, not those of subdirectories.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!expected.contains(entry.path().filename().string())) others.push_back(entry.path().filename().string());
  }
  return others;
}

class LocalCopyTest : public WorkerE2ETest {
 protected:
  // A local-to-local task copying dir_/src/<relative> to dir_/out/<relative>.
  std::shared_ptr<common::TransferTask> LocalTask(const std::string& relative, int64_t size) {
    // Clearing the destination keys and bucket and naming the endpoint "FILESYSTEM" makes the
    // destination a local path under DstPrefix.
    auto task = MakeTask(MigrateFromFSToFS, "", size);
    task->MutablePrototype().DstAkEncrypt.clear();
    task->MutablePrototype().DstSkEncrypt.clear();
    task->MutablePrototype().DstEndpoint = "FILESYSTEM";
    task->MutablePrototype().DstBucketName.clear();
    task->MutablePrototype().DstPrefix = dir_ + "/out";
    // The trailing slash makes SrcObjectName exactly SrcPrefix plus the relative name, which is
    // what gets appended to DstPrefix.
    task->MutablePrototype().SrcPrefix = dir_ + "/src/";
    task->SrcObjectName = dir_ + "/src/" + relative;
    return task;
  }
};

TEST_F(LocalCopyTest, CopiesIntoNewDirectoriesAndLeavesNoStagedFile) {
  WriteFile(dir_ + "/src/a/b/c.txt", "local bytes");
  // The old destination is longer than the new bytes, so an exact match below proves the file was
  // replaced whole, not overwritten in place with a tail left over.
  WriteFile(dir_ + "/out/a/b/c.txt", "older content that is longer");
  auto task = LocalTask("a/b/c.txt", 11);
  const auto lines = RunTasks({task});

  EXPECT_EQ(AccessField(lines[0], "status"), "YOT_OK");
  EXPECT_EQ(AccessField(lines[0], "dst_object"), dir_ + "/out/a/b/c.txt");
  EXPECT_EQ(ReadFile(dir_ + "/out/a/b/c.txt"), "local bytes");
  EXPECT_TRUE(OtherEntries(dir_ + "/out/a/b", {"c.txt"}).empty());
  // A local copy sends nothing to the object store fake.
  EXPECT_TRUE(store_.Requests().empty());
}

TEST_F(LocalCopyTest, ADestinationNameOfTheLongestLengthTheDirectoryTakes) {
  // A 255-byte name is at the per-component limit; the copy must still succeed and leave no other
  // entry beside it.
  const std::string name(255, 'L');  // NAME_MAX
  WriteFile(dir_ + "/src/" + name, "long name");
  auto task = LocalTask(name, 9);
  const auto lines = RunTasks({task});

  EXPECT_EQ(AccessField(lines[0], "status"), "YOT_OK") << lines[0];
  EXPECT_EQ(ReadFile(dir_ + "/out/" + name), "long name");
  EXPECT_TRUE(OtherEntries(dir_ + "/out", {name}).empty());
}

TEST_F(LocalCopyTest, AFailedCopyLeavesTheOldFileAsItWas) {
  // A directory as the source can be opened but not read, so the copy fails after it has begun.
  std::filesystem::create_directories(dir_ + "/src/not-a-file");  // opens, but cannot be read
  WriteFile(dir_ + "/out/not-a-file", "keep me");
  auto task = LocalTask("not-a-file", 7);
  const auto lines = RunTasks({task});

  EXPECT_EQ(AccessField(lines[0], "status"), "GET_OBJECT_ERROR");
  EXPECT_EQ(ResultOf(*task).ErrorInfo, "copy execution error");
  // The failed copy neither changes the old file nor leaves a staged file beside it.
  EXPECT_EQ(ReadFile(dir_ + "/out/not-a-file"), "keep me");
  EXPECT_TRUE(OtherEntries(dir_ + "/out", {"not-a-file"}).empty());
}

TEST_F(LocalCopyTest, AParentThatIsARegularFileIsADirectoryConflict) {
  WriteFile(dir_ + "/src/blocked/x.txt", "x");
  // A regular file sits where the destination's parent directory must go.
  WriteFile(dir_ + "/out/blocked", "a file where a directory should be");
  auto task = LocalTask("blocked/x.txt", 1);
  const auto lines = RunTasks({task});

  EXPECT_EQ(AccessField(lines[0], "status"), "INIT_TASK_INSTANCE_ERROR");
  EXPECT_EQ(ResultOf(*task).ErrorInfo, "file system directory conflict");
  EXPECT_EQ(ReadFile(dir_ + "/out/blocked"), "a file where a directory should be");
}

TEST_F(LocalCopyTest, ANameThatEscapesTheDestinationPrefixIsRefused) {
  WriteFile(dir_ + "/victim.txt", "source that exists");
  auto task = LocalTask("x/../../victim.txt", 18);
  // Traced: dir_/out/deep/x/../../victim.txt resolves to dir_/out/victim.txt, outside the prefix,
  // while the source dir_/src/x/../../victim.txt resolves to the existing dir_/victim.txt.
  task->MutablePrototype().DstPrefix = dir_ + "/out/deep";  // the name would land in dir_/out/victim.txt
  const auto lines = RunTasks({task});

  EXPECT_EQ(AccessField(lines[0], "status"), "INIT_TASK_INSTANCE_ERROR");
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/out/victim.txt"));
  // The refusal comes before the prefix directory is created.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/out/deep"));
}

// Only a restore under way sends a task back for later; a text that reads like one does not.
TEST_F(LocalCopyTest, AMissingSourceNamedLikeAHandBackFailsAtSetUp) {
  // No source file with this name exists; the name only reads like a hand-back.
  auto task = LocalTask("please resend to task service", 1);
  const auto lines = RunTasks({task});

  EXPECT_EQ(AccessField(lines[0], "status"), "INIT_TASK_INSTANCE_ERROR") << lines[0];
  // The error is the stat failure on the full source path.
  EXPECT_EQ(ResultOf(*task).ErrorInfo,
            "stat " + dir_ + "/src/please resend to task service: No such file or directory");
}

}  // namespace
}  // namespace worker::testing
