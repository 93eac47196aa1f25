// The real agent (mixed role) with a full disk under DataPath or under the log directory: a
// small tmpfs of the test's own, filled with a filler file and freed again. The process keeps
// running, nothing is counted done that is not stored, and once space returns the migration
// ends with exact counts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/reliability/reliability_fixture.h"

namespace reliability {
namespace {

// A tmpfs mounted over a directory, which a filler file can fill to the last block.
class SmallFileSystem {
 public:
  SmallFileSystem() = default;
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  ~SmallFileSystem() { Unmount(); }

  // Creates `dir` and mounts a tmpfs of `bytes` over it; the reason when that is refused.
  std::string Mount(const std::string& dir, size_t bytes) {
    std::filesystem::create_directories(dir);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      return "mounting a tmpfs on " + dir + " is not permitted here: " + std::strerror(errno);
    }
    dir_ = dir;
    return "";
  }

  // Writes the filler until the file system refuses with ENOSPC.
  void Fill() {
    const int fd = ::open(Filler().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string chunk(64 * 1024, 'f');
    int error = 0;
    while (error == 0) {
      if (::write(fd, chunk.data(), chunk.size()) < 0) error = errno;
    }
    ::close(fd);
    ASSERT_EQ(error, ENOSPC) << std::strerror(error);
  }

  void Free() { std::filesystem::remove(Filler()); }

  // Lazily, so that a file still open in it never keeps the mount.
  void Unmount() {
    if (dir_.empty()) return;
    ::umount2(dir_.c_str(), MNT_DETACH);
    dir_.clear();
  }

 private:
  std::string Filler() const { return dir_ + "/filler"; }

  std::string dir_;
};

class DiskFull : public FaultDeployment {
 protected:
  void TearDown() override {
    // The log files live on the test's file system: they are searched before it goes.
    FaultDeployment::TearDown();
    data.Unmount();
    logs.Unmount();
  }

  std::string DataPath() const { return dir.File("data"); }
  std::string LogDir() const { return dir.File("log"); }

  static void StopAgent(fakes::AgentProcess& agent) {
    agent.Signal(SIGTERM);
    EXPECT_EQ(agent.Wait().exitStatus, 1);
  }

  SmallFileSystem data;
  SmallFileSystem logs;
};

TEST_F(DiskFull, ASliceDownloadIntoAFullDataPathFailsAndTheMigrationEndsOnceSpaceReturns) {
  if (const std::string refused = data.Mount(DataPath(), 256 * 1024); !refused.empty()) GTEST_SKIP() << refused;
  data.Fill();
  AddObject("one.bin", 1000);
  AddObject("two.bin", 20000);
  AddObject("parts.bin", 2 * 1048576 + 99);
  ScriptMigration();
  const std::string slicePath = DataPath() + "/" + kTaskId + "-0";
  const std::string sliceUrl = source.Url(std::string("/lists/") + kTaskId + "-0");

  auto agent = StartAgent(conf);
  const std::string failed = std::string("[task:") + kTaskId + "] download object list file to local " + slicePath +
                             " from " + sliceUrl + " err: write: No space left on device";
  const std::string missing = std::string("[task:") + kTaskId + "] local file " + slicePath +
                              " not exists, maybe download failed";
  // The failed download marks the URL invalid; the next pass finds no slice and waits for a
  // fresh URL, which the reports ask the master for.
  ASSERT_TRUE(fakes::Eventually([&] { return Log("agent.log").find(missing) != std::string::npos; }, 30s))
      << agent->Out() << Log("agent.log");
  EXPECT_NE(Log("agent.log").find(failed), std::string::npos);
  EXPECT_NE(Log("agent.wf.log").find(failed), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(slicePath));
  ASSERT_TRUE(fakes::Eventually([&] { return LastReport(kTaskId).value("needUpdateListUrl", false); }, 20s));
  EXPECT_TRUE(agent->Running());
  for (const auto& r : Reports(kTaskId)) {
    EXPECT_EQ(r["finishedCount"], 0) << r.dump();
    EXPECT_EQ(r["failedCount"], 0) << r.dump();
    EXPECT_EQ(r["dispatchDone"], false) << r.dump();
  }
  for (const auto& [name, bytes] : objects) EXPECT_EQ(Stored(name), "<missing>") << name;

  data.Free();
  // The master refreshes the current slice's URL, as it does for any migration that asks.
  master.QueueNextSlice(kTaskId, std::string(kTaskId) + "-0", sliceUrl);
  const auto last = WaitForFinalReport(static_cast<int64_t>(objects.size()));
  KeepOutput("agent", *agent);
  ASSERT_FALSE(last.is_null()) << agent->Out() << Log("agent.log");
  EXPECT_EQ(last["finishedCount"], objects.size());
  EXPECT_EQ(last["failedCount"], 0);
  EXPECT_EQ(last["totalBytes"], TotalBytes());
  EXPECT_EQ(last["failedTasks"], nlohmann::ordered_json::array());
  ExpectStoredExceptFailed();
  ExpectNoReportOvercounts();

  StopAgent(*agent);
  KeepOutput("agent", *agent);
}

}  // namespace
}  // namespace reliability
