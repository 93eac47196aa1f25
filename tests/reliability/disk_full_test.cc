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
#include <map>
#include <string>
#include <string_view>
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

// The lines of a log file that are not one whole record: a line that does not open with the
// record's layout, or that holds a second record glued to a cut-off one.
std::vector<std::string> BrokenLines(const std::string& text, const std::string& access_prefix = "") {
  static constexpr const char* kLevels[] = {"FNST", "FINE", "DEBG", "TRAC", "INFO", "WARN", "EROR", "CRIT"};
  std::vector<std::string> broken;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    size_t records = 0;
    if (!access_prefix.empty()) {
      for (size_t at = line.find(access_prefix); at != std::string_view::npos; at = line.find(access_prefix, at + 1)) ++records;
      if (!line.starts_with(access_prefix)) records = 0;
    } else {
      for (const char* level : kLevels) {
        const std::string mark = std::string("] [") + level + "] ";
        for (size_t at = line.find(mark); at != std::string_view::npos; at = line.find(mark, at + 1)) ++records;
      }
      if (!line.starts_with("[")) records = 0;
    }
    if (records != 1) broken.emplace_back(line);
    start = end + 1;
  }
  if (!text.empty() && !text.ends_with('\n')) broken.push_back("(no line end) " + text.substr(text.rfind('\n') + 1));
  return broken;
}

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
  const std::string slicePath = DataPath() + "/migration-" + kTaskId + "/" + kTaskId + "-0";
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
  ExpectEveryObjectDone(last);

  StopAgent(*agent);
  KeepOutput("agent", *agent);
}

TEST_F(DiskFull, ALocalListingIntoAFullDataPathFailsAndIsDoneAgainOnceSpaceReturns) {
  if (const std::string refused = data.Mount(DataPath(), 256 * 1024); !refused.empty()) GTEST_SKIP() << refused;
  data.Fill();
  const std::string src = dir.File("fs-src");
  std::filesystem::create_directories(src + "/sub");
  const std::map<std::string, std::string> files = {
      {"a.txt", "alpha"}, {"b.bin", std::string(40000, 'b')}, {"sub/c d.txt", "sea and dee"}};
  int64_t bytes = 0;
  for (const auto& [name, content] : files) {
    dir.Write("fs-src/" + name, content);
    bytes += static_cast<int64_t>(content.size());
  }
  master.SetUploadSTS({"tmp-ak", "tmp-sk", "tmp-token", "tmp-bucket"});
  store.AddCredentials("tmp-ak", "tmp-sk", "tmp-token");
  store.AddBucket("tmp-bucket");
  master.SetMigrations({fakes::MigrationItem(fakes::FileSystemMigration{
      kTaskId, src + "/", "http://" + store.Endpoint(), kDstBucket, Keys().EncryptBase64("dst-ak"),
      Keys().EncryptBase64("dst-sk"), ""})});
  conf.Set("Agent", "AgentTempBucketEndpoint", "http://" + store.Endpoint());

  auto agent = StartAgent(conf);
  std::string escapedSrc = src + "/";
  for (size_t at = escapedSrc.find('/'); at != std::string::npos; at = escapedSrc.find('/', at))
    escapedSrc.replace(at, 1, "%2F");
  const std::string slice0 =
      DataPath() + "/migration-" + kTaskId + "/FILESYSTEM_" + kTaskId + "_FS_" + escapedSrc + "_" + kDstBucket + "_0";
  const std::string refusedUpload = std::string("[task:") + kTaskId + "] fs task upload " + slice0 +
                                    " to dst bucket tmp-bucket failed: close " + slice0 + ": No space left on device";
  ASSERT_TRUE(fakes::Eventually([&] { return Log("agent.log").find(refusedUpload) != std::string::npos; }, 30s))
      << agent->Out() << Log("agent.log");
  EXPECT_TRUE(master.Requests(fakes::MasterAction::kFsNotify).empty());
  EXPECT_TRUE(agent->Running());

  data.Free();
  const auto last = WaitForFinalReport(static_cast<int64_t>(files.size()), 90s);
  KeepOutput("agent", *agent);
  ASSERT_FALSE(last.is_null()) << agent->Out() << Log("agent.log");
  // One notification, of the listing that succeeded: its totals are not added to those of the
  // attempt that failed.
  const auto notified = master.Requests(fakes::MasterAction::kFsNotify);
  ASSERT_EQ(notified.size(), 1u);
  EXPECT_EQ(notified[0].Json()["totalCount"], files.size());
  EXPECT_EQ(notified[0].Json()["totalBytes"], bytes);
  EXPECT_EQ(notified[0].Json()["sliceIndexNum"], 1);
  EXPECT_EQ(last["finishedCount"], files.size());
  EXPECT_EQ(last["failedCount"], 0);
  EXPECT_EQ(last["totalBytes"], bytes);
  for (const auto& [name, content] : files) EXPECT_TRUE(Stored("backup/" + name) == content) << name;

  StopAgent(*agent);
  KeepOutput("agent", *agent);
}

TEST_F(DiskFull, AFullLogDirectoryLosesLinesButNeitherTransfersNorCountsAndLoggingResumes) {
  if (const std::string refused = logs.Mount(LogDir(), 1024 * 1024); !refused.empty()) GTEST_SKIP() << refused;
  AddObject("one.bin", 1000);
  AddObject("two.bin", 20000);
  AddObject("parts.bin", 2 * 1048576 + 99);
  const int64_t firstBytes = TotalBytes();
  // Known to the agent from its start, dispatched only once the log directory is full.
  ScriptMigration();
  auto held = master.Migrations();
  held[0]["runningStatus"] = 1;
  master.SetMigrations(held);

  auto agent = StartAgent(conf);
  const std::string waiting = std::string("[task:") + kTaskId + "] running status is: 1 not allow dispatch";
  ASSERT_TRUE(fakes::Eventually([&] { return Log("agent.log").find(waiting) != std::string::npos; }, 20s))
      << agent->Out() << Log("agent.log");
  logs.Fill();
  held[0]["runningStatus"] = 2;
  master.SetMigrations(held);

  const auto last = WaitForFinalReport(static_cast<int64_t>(objects.size()));
  KeepOutput("agent", *agent);
  ASSERT_FALSE(last.is_null()) << agent->Out() << agent->Err();
  EXPECT_EQ(last["finishedCount"], objects.size());
  EXPECT_EQ(last["failedCount"], 0);
  EXPECT_EQ(last["totalBytes"], firstBytes);
  EXPECT_EQ(last["failedTasks"], nlohmann::ordered_json::array());
  ExpectStoredExceptFailed();
  ExpectNoReportOvercounts();
  EXPECT_TRUE(agent->Running());
  // Each writer says why its lines are lost, on standard error, and goes on.
  const std::string err = agent->Err();
  for (const std::string file : {"agent.log", "worker.log.wf", "worker.log"}) {
    const std::string path = LogDir() + "/" + file;
    const std::string writer = file.starts_with("agent") ? "NewTimeFileLogWriter" : "FileLogWriter";
    EXPECT_NE(err.find(writer + "(\"" + path + "\"): write " + path + ": No space left on device"), std::string::npos)
        << file << "\n" << err.substr(0, 2000);
  }

  // Space returns: the next records are written, the access log's included.
  const size_t agentLogSize = Log("agent.log").size();
  const size_t workerLogSize = Log("worker.log.wf").size();
  logs.Free();
  AddObject("late.bin", 3000);
  auto migrations = master.Migrations();
  auto late = fakes::MigrationItem(
      Migration("rel-2", 1, fakes::SliceLine(source.Url("/src/late.bin") + SourceQuery("late.bin"), "STANDARD", 3000)));
  migrations.push_back(late);
  master.SetMigrations(migrations);
  ASSERT_TRUE(WaitForDone("rel-2", 60s)) << agent->Out() << agent->Err().substr(0, 2000);
  EXPECT_EQ(LastReport("rel-2")["finishedCount"], 1);
  EXPECT_EQ(Stored("late.bin"), objects["late.bin"]);
  // The writers run behind the transfers they log: a report may come before their lines. A
  // file found shorter than before was rotated meanwhile, and all its lines are new.
  const auto logged = [&](const std::string& file, size_t from, const std::string& text) {
    return fakes::Eventually(
        [&] {
          const std::string now = Log(file);
          return now.find(text, now.size() >= from ? from : 0) != std::string::npos;
        },
        10s);
  };
  EXPECT_TRUE(logged("agent.log", agentLogSize, "[task:rel-2] join in local dispatch map"));
  EXPECT_TRUE(logged("worker.log.wf", workerLogSize, "late.bin"));
  EXPECT_TRUE(logged("worker.log", 0, "taskid=rel-2"));
  // A line cut off by the full disk is not left for the next one to be glued to.
  EXPECT_EQ(BrokenLines(Log("agent.log")), std::vector<std::string>{});
  EXPECT_EQ(BrokenLines(Log("agent.wf.log")), std::vector<std::string>{});
  EXPECT_EQ(BrokenLines(Log("worker.log.wf")), std::vector<std::string>{});
  EXPECT_EQ(BrokenLines(Log("worker.log"), "[NOTICE] "), std::vector<std::string>{});

  StopAgent(*agent);
  KeepOutput("agent", *agent);
}

}  // namespace
}  // namespace reliability
