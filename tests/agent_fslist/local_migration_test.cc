// A local directory migrated end to end by the agent executable in the mixed role: listed into
// slices in the temporary bucket, handed back by the master and copied into the destination.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/query_escape.h"
#include "tests/fakes/agent_run/agent_conf.h"
#include "tests/fakes/agent_run/agent_process.h"
#include "tests/fakes/agent_run/migration_item.h"
#include "tests/fakes/agent_run/rsa_keys.h"
#include "tests/fakes/master/fake_master.h"
#include "tests/fakes/ports/ports.h"
#include "tests/fakes/yot/fake_yot_store.h"

namespace fakes {
namespace {

using nlohmann::ordered_json;

constexpr uid_t kNobody = 65534;
constexpr const char* kSetpriv = "/usr/bin/setpriv";

class LocalMigration : public ::testing::Test {
 protected:
  LocalMigration() : src(dir.File("src")), conf(dir.path().string(), FreePort(), "") {
    std::filesystem::create_directories(src);
    master.AddCredentials("agent-ak", "agent-sk");
    master.SetUploadSTS({"tmp-ak", "tmp-sk", "tmp-token", "tmp-bucket"});
    store.AddCredentials("dst-ak", "dst-sk");
    store.AddCredentials("tmp-ak", "tmp-sk", "tmp-token");
    store.AddBucket("dest-bucket");
    store.AddBucket("tmp-bucket");
    EXPECT_TRUE(master.Start());
    EXPECT_TRUE(store.Start());
    conf.Set("Server", "Host", master.Endpoint())
        .Set("Agent", "RsaPrivateKeyPath", dir.Write("agent-key.pem", keys.PrivatePem()))
        .Set("Agent", "AgentTempBucketEndpoint", "http://" + store.Endpoint());
  }
  ~LocalMigration() override {
    store.Stop();
    master.Stop();
  }

  void ScriptMigration(const std::string& notInclude = "") { ScriptMigrationOf(src, notInclude); }
  void ScriptMigrationOf(const std::string& root, const std::string& notInclude = "") {
    master.SetMigrations({MigrationItem(FileSystemMigration{"fs1", root + "/", "http://" + store.Endpoint(), "dest-bucket",
                                                            keys.EncryptBase64("dst-ak"), keys.EncryptBase64("dst-sk"),
                                                            notInclude})});
  }

  // Starts the agent on conf; with asNobody, as a user that does not own what it lists (root
  // reads every directory whatever its mode).
  std::unique_ptr<AgentProcess> StartAgent(bool asNobody = false) {
    dir.Write("conf/agent.conf", conf.Render());
    if (!asNobody) return std::make_unique<AgentProcess>(AGENT_BINARY, std::vector<std::string>{"-c", dir.File("conf")});
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
      EXPECT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
    }
    EXPECT_EQ(::chown(dir.path().c_str(), kNobody, kNobody), 0);
    return std::make_unique<AgentProcess>(
        kSetpriv, std::vector<std::string>{"--reuid=65534", "--regid=65534", "--clear-groups", "--", AGENT_BINARY, "-c",
                                           dir.File("conf")});
  }

  ordered_json LastReport() const {
    ordered_json last = ordered_json::object();
    for (const auto& request : master.Requests(MasterAction::kUpdate)) {
      const ordered_json doc = request.Json();
      if (!doc.is_object()) continue;
      for (const auto& item : doc.value("taskUpdateInfo", ordered_json::array())) {
        if (item.value("taskId", "") == "fs1") last = item;
      }
    }
    return last;
  }
  // The last report counts every object done, none failed, with their bytes.
  void ExpectEveryObjectDone(int64_t objects, int64_t bytes) const {
    const ordered_json report = LastReport();
    EXPECT_EQ(report["finishedCount"], objects);
    EXPECT_EQ(report["failedCount"], 0) << report["failedTasks"].dump();
    EXPECT_EQ(report["totalBytes"], bytes);
  }
  bool WaitForDone() const {
    return Eventually([&] { return LastReport().value("dispatchDone", false); }, 90s);
  }
  std::string Stored(const std::string& key) const {
    auto object = store.GetObject("dest-bucket", key);
    return object ? object->data.str() : "<missing>";
  }
  std::string AgentLog() const { return ReadFile(dir.File("log/agent.log")); }
  int TempBucketReads() const {
    int reads = 0;
    for (const auto& request : store.Requests()) reads += request.bucket == "tmp-bucket" && request.method == "GET";
    return reads;
  }

  TempDir dir;
  const std::string src;
  const RsaKeyPair keys;
  FakeMaster master;
  FakeYotStore store;
  AgentConf conf;
};

TEST_F(LocalMigration, TheAgentListsADirectoryAndCopiesItIntoTheBucket) {
  std::filesystem::create_directories(src + "/sub");
  dir.Write("src/a.txt", "alpha");
  dir.Write("src/sub/b c.txt", "bee");
  dir.Write("src/skip.tmp", "left out");
  ScriptMigration(".tmp");
  // One line per slice: the master hands the second slice back in a report's answer.
  conf.Set("Agent", "FileSystemMaxCountPerfile", "1");
  auto agent = StartAgent();
  ASSERT_TRUE(WaitForDone()) << agent->Out() << AgentLog();

  auto notified = master.Requests(MasterAction::kFsNotify);
  ASSERT_EQ(notified.size(), 1u);
  EXPECT_EQ(notified[0].Json()["totalCount"], 2);
  EXPECT_EQ(notified[0].Json()["totalBytes"], 8);
  EXPECT_EQ(notified[0].Json()["sliceIndexNum"], 2);
  ExpectEveryObjectDone(2, 8);
  EXPECT_EQ(Stored("backup/a.txt"), "alpha");
  EXPECT_EQ(Stored("backup/sub/b c.txt"), "bee");
  EXPECT_EQ(Stored("backup/skip.tmp"), "<missing>");
  // The slices handed back are the listing's own files: read where they were written, not
  // refused by the size check, deleted and downloaded again.
  const std::string agentLog = AgentLog();
  EXPECT_EQ(agentLog.find("size not equal to task file size"), std::string::npos) << agentLog;
  EXPECT_EQ(TempBucketReads(), 0);
  EXPECT_EQ(agentLog.find("tmp-token"), std::string::npos);
  EXPECT_EQ(agentLog.find("tmp-sk"), std::string::npos);

  agent->Signal(SIGTERM);
  EXPECT_EQ(agent->Wait().exitStatus, 1);
}

// A directory the agent may not read is left out, named once at WARNING, and the listing of
// the rest is the migration's: it is listed once, not again every pass.
TEST_F(LocalMigration, AnUnreadableDirectoryIsLeftOutOfAListingMadeOnce) {
  const bool asNobody = ::geteuid() == 0;
  if (asNobody && ::access(kSetpriv, X_OK) != 0) GTEST_SKIP() << "root reads every directory, and setpriv is missing";
  std::filesystem::create_directories(src + "/locked");
  std::filesystem::create_directories(src + "/sub");
  dir.Write("src/a.txt", "alpha");
  dir.Write("src/locked/hidden.txt", "never listed");
  dir.Write("src/sub/b.txt", "bee");
  ScriptMigration();
  ASSERT_EQ(::chmod((src + "/locked").c_str(), 0), 0);
  auto agent = StartAgent(asNobody);
  ASSERT_TRUE(WaitForDone()) << agent->Out() << agent->Err() << AgentLog();

  ExpectEveryObjectDone(2, 8);
  EXPECT_EQ(Stored("backup/a.txt"), "alpha");
  EXPECT_EQ(Stored("backup/sub/b.txt"), "bee");
  EXPECT_EQ(Stored("backup/locked/hidden.txt"), "<missing>");
  ASSERT_EQ(master.Requests(MasterAction::kFsNotify).size(), 1u);
  EXPECT_EQ(master.Requests(MasterAction::kFsNotify)[0].Json()["totalCount"], 2);
  EXPECT_EQ(master.Requests(MasterAction::kGetUploadSTS).size(), 1u);
  const std::string warnings = ReadFile(dir.File("log/agent.wf.log"));
  EXPECT_EQ(Occurrences(warnings, "[task:fs1] fs task list local path " + src + "/ err: open " + src + "/locked: "
                                  "Permission denied"),
            1)
      << warnings;

  agent->Signal(SIGTERM);
  EXPECT_EQ(agent->Wait().exitStatus, 1);
  ::chmod((src + "/locked").c_str(), 0755);
}

// The listing's slices are named after the migration, its source path and its bucket: a name
// longer than a file name may be still lists the directory, and the master's slices, named
// as the agent uploaded them, are read where they were written.
TEST_F(LocalMigration, AListingNameTooLongForAFileIsListedAndCopied) {
  // "FILESYSTEM_fs1_FS_" + the escaped "<root>/" + "_dest-bucket": 324 bytes.
  const size_t escapedSrc = platform::QueryEscape(src).size();
  ASSERT_LT(escapedSrc + 6, 294u);
  const std::string root = src + "/" + std::string(294 - escapedSrc - 6, 'd');
  std::filesystem::create_directories(root);
  dir.Write(root.substr(dir.path().string().size() + 1) + "/a.txt", "alpha");
  ScriptMigrationOf(root);
  auto agent = StartAgent();
  ASSERT_TRUE(WaitForDone()) << agent->Out() << ReadFile(dir.File("log/agent.wf.log"));

  ExpectEveryObjectDone(1, 5);
  EXPECT_EQ(Stored("backup/a.txt"), "alpha");
  ASSERT_EQ(master.Requests(MasterAction::kFsNotify).size(), 1u);
  const std::string sliceName = master.Requests(MasterAction::kFsNotify)[0].Json()["fetchStatus"][0]["fileName"];
  EXPECT_LE(sliceName.size(), 250u) << sliceName;
  EXPECT_EQ(TempBucketReads(), 0);

  agent->Signal(SIGTERM);
  EXPECT_EQ(agent->Wait().exitStatus, 1);
}

// A listing that fails at once is tried again after a pause that grows, each try logged once
// at WARNING, instead of pass after pass: for a while, the master hears from the agent a few
// times a pause, not many times a second.
struct ListingFault {
  const char* label;
  void (*inject)(FakeMaster& master, nlohmann::ordered_json& item);
};

void PrintTo(const ListingFault& fault, std::ostream* out) { *out << fault.label; }

class FailingListing : public LocalMigration, public ::testing::WithParamInterface<ListingFault> {};

TEST_P(FailingListing, IsTriedAgainAfterAGrowingPause) {
  dir.Write("src/a.txt", "alpha");
  ScriptMigration();
  auto item = master.Migrations()[0];
  GetParam().inject(master, item);
  master.SetMigrations({item});
  const auto started = std::chrono::steady_clock::now();
  auto agent = StartAgent();
  // Tries at once, 1 s and 3 s later; the records are refreshed once a pass pause (10 s).
  std::this_thread::sleep_until(started + 4s);
  const size_t credentials = master.Requests(MasterAction::kGetUploadSTS).size();
  const size_t listings = master.Requests(MasterAction::kListTask).size();
  agent->Signal(SIGTERM);
  EXPECT_EQ(agent->Wait().exitStatus, 1);
  EXPECT_LE(credentials + listings, 6u) << credentials << " getUploadSTS, " << listings << " listTask";
  const int tries = Occurrences(ReadFile(dir.File("log/agent.wf.log")), "[WARN] [task:fs1] file system list err:");
  EXPECT_GE(tries, 2);
  EXPECT_LE(tries, 4);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FailingListing,
    ::testing::Values(ListingFault{"CredentialsRefused",
                                   [](FakeMaster& master, nlohmann::ordered_json&) {
                                     for (int i = 0; i < 100; ++i) {
                                       master.QueueAnswer(MasterAction::kGetUploadSTS,
                                                          ScriptedAnswer::Status(500, "internal error"));
                                     }
                                   }},
                      ListingFault{"KeysEncryptedForAnotherAgent",
                                   [](FakeMaster&, nlohmann::ordered_json& item) {
                                     const RsaKeyPair other;
                                     item["DstAkEncrypt"] = other.EncryptBase64("dst-ak");
                                   }}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace fakes
