#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "agent/dispatcher.h"
#include "agent/fs_list.h"
#include "agent/slice_download.h"
#include "platform/query_escape.h"
#include "tests/agent/agent_test_support.h"
#include "tests/agent_fslist/fs_list_fixture.h"

namespace agent {
namespace {

using fakes::MasterAction;
using nlohmann::ordered_json;

TEST(FsListRulesTest, ExclusionPatternsAndTimeWindow) {
  EXPECT_EQ(SplitNotInclude("x=:=y"), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(SplitNotInclude("").empty());
  EXPECT_EQ(SplitNotInclude("=:=a"), (std::vector<std::string>{"", "a"}));

  struct Case {
    std::vector<std::string> patterns;
    std::string name;
    bool hit;
  } cases[] = {
      {{"tmp"}, "%2Fdata%2Fa.tmp.txt", true},
      {{"a/b"}, "%2Fdata%2Fa%2Fb", false},  // names are escaped, so "/" never matches
      {{"a%2Fb"}, "%2Fdata%2Fa%2Fb", true},
      {{""}, "%2Fdata%2Fa", false},
      {{"", "zz", "ta"}, "%2Fdata%2Fa", true},
  };
  for (const auto& c : cases) EXPECT_EQ(HitNotInclude(c.patterns, c.name), c.hit) << c.name;

  struct Window {
    int64_t start, end, modified;
    bool listed;
  } windows[] = {
      {100, 200, 150, true}, {100, 200, 100, false}, {100, 200, 200, false}, {100, 200, 99, false},
      {0, 200, 500, true},   {100, 0, 5, true},      {-1, -1, 7, true},
  };
  for (const auto& w : windows) {
    EXPECT_EQ(InTimeWindow(w.start, w.end, w.modified), w.listed) << w.start << " " << w.end << " " << w.modified;
  }
}

// Names in byte order per directory, depth first, links listed as entries of their own,
// exclusions and the time window applied, slices of two lines uploaded with the temporary
// credentials and reported with presigned URLs that the store serves.
TEST_F(FsListTest, ListsTheTreeIntoSlicesAndReportsThem) {
  MakeDir("sub");
  WriteFile("a b.txt", "12345");
  WriteFile("B", "xy");
  WriteFile("c.tmp", "excluded by pattern");
  WriteFile("sub/z", "123");
  WriteFile("old", "too old", 100);
  ASSERT_EQ(::symlink("sub", (root() + "/link").c_str()), 0);
  Register({{"notIncludeConfig", ".tmp=:=nothing"}, {"srcObjectStartTime", 500}, {"srcObjectEndTime", 2000000000}});

  EXPECT_TRUE(generator->listFileSystemMigration(Record()));

  const std::string escapedRoot = platform::QueryEscape(root());
  // "link" is a link of three bytes ("sub"), listed with the link's own time: now.
  EXPECT_EQ(ReadFile(SliceBase() + "_0"),
            escapedRoot + "%2FB STANDARD 2\n" + escapedRoot + "%2Fa+b.txt STANDARD 5\n");
  EXPECT_EQ(ReadFile(SliceBase() + "_1"),
            escapedRoot + "%2Flink STANDARD 3\n" + escapedRoot + "%2Fsub%2Fz STANDARD 3\n");
  EXPECT_FALSE(std::filesystem::exists(SliceBase() + "_2"));

  const std::string base = std::filesystem::path(SliceBase()).filename().string();
  EXPECT_EQ(UploadedKeys(), (std::vector<std::string>{base + "_0", base + "_1"}));
  for (const auto& request : store.Requests()) {
    EXPECT_EQ(request.Header("x-nuv-security-token"), kTempToken);
    EXPECT_NE(request.Header("Authorization").find(kTempAk), std::string::npos);
  }

  auto sts = master.Requests(MasterAction::kGetUploadSTS);
  ASSERT_EQ(sts.size(), 1u);
  // The master knows the listing by its name in DataPath, whichever folder holds the files.
  EXPECT_EQ(sts[0].Json(),
            (ordered_json{{"baseFileName", dataPath() + "/" + base}, {"expirationTime", 3600}, {"taskId", "t1"}}));

  auto notified = Notifications();
  ASSERT_EQ(notified.size(), 1u);
  const ordered_json& body = notified[0];
  EXPECT_EQ(body["sliceIndexNum"], 2);
  EXPECT_EQ(body["totalCount"], 4);
  EXPECT_EQ(body["totalBytes"], 13);
  EXPECT_EQ(body["fsListDone"], 1);
  EXPECT_EQ(body["taskId"], "t1");
  EXPECT_EQ(body["dstBucket"], "dst");
  ASSERT_EQ(body["fetchStatus"].size(), 2u);
  for (int n = 0; n < 2; ++n) {
    const auto& slice = body["fetchStatus"][n];
    EXPECT_EQ(slice["fileName"], base + "_" + std::to_string(n));
    EXPECT_EQ(slice["fetchDone"], 0);
    const std::string url = slice["fileUrl"];
    EXPECT_NE(url.find("x-nuv-security-token="), std::string::npos) << url;
    const std::string copy = dataPath() + "/fetched";
    auto size = downloadFile2Local(DefaultHTTPClient(), url, copy);
    ASSERT_TRUE(size) << size.error().Message();
    EXPECT_EQ(ReadFile(copy), ReadFile(SliceBase() + "_" + std::to_string(n)));
  }
  EXPECT_EQ(Record().FileSystemLocalListDone, 1);
  EXPECT_EQ(Record().DstAk, "dst-ak");
  EXPECT_EQ(Record().NotIncludeSetting, (std::vector<std::string>{".tmp", "nothing"}));

  // No secret of the temporary credentials, and no presigned query, reaches the log.
  bool sawAccessKey = false;
  for (const auto& line : agenttest::LoggedLines()) {
    EXPECT_EQ(line.message.find(kTempSk), std::string::npos) << line.message;
    EXPECT_EQ(line.message.find(kTempToken), std::string::npos) << line.message;
    EXPECT_EQ(line.message.find("authorization="), std::string::npos) << line.message;
    sawAccessKey = sawAccessKey || line.message.find(kTempAk) != std::string::npos;
  }
  EXPECT_TRUE(sawAccessKey);

  // The master hands the listing back: the first slice becomes the migration's current one.
  ASSERT_TRUE(generator->updateDispatchTasks());
  EXPECT_EQ(Record().FileSystemListDone, 1);
  EXPECT_EQ(Record().LocalTaskFileName, base + "_0");
  EXPECT_EQ(Record().ListFileSliceURL, body["fetchStatus"][0]["fileUrl"]);
  EXPECT_EQ(Record().DispcheckPoint.DispatchProcessedCount.TotalObjectCount, 4);
}

TEST_F(FsListTest, EmptyOrMissingRootReportsAFinishedEmptyListing) {
  for (const bool missing : {false, true}) {
    SCOPED_TRACE(missing ? "missing root" : "empty root");
    if (missing) std::filesystem::remove(root());
    master.ClearRequests();
    agenttest::ClearLoggedLines();
    Register();

    generator->listFileSystemMigration(Record());

    auto notified = Notifications();
    ASSERT_EQ(notified.size(), 1u);
    EXPECT_EQ(notified[0]["sliceIndexNum"], 0);
    EXPECT_EQ(notified[0]["totalCount"], 0);
    EXPECT_EQ(notified[0]["fsListDone"], 1);
    EXPECT_TRUE(notified[0]["fetchStatus"].empty());
    EXPECT_TRUE(UploadedKeys().empty());
    EXPECT_EQ(Record().FileSystemLocalListDone, 1);
    EXPECT_TRUE(agenttest::Logged(logengine::WARNING, missing ? "fs task list local path " + root() + " err: lstat"
                                                              : "fs task list local path empty"));
  }
}

TEST_F(FsListTest, EveryEntryExcludedUploadsNothing) {
  WriteFile("a.tmp", "1");
  WriteFile("b.tmp", "2");
  Register({{"notIncludeConfig", ".tmp"}});

  generator->listFileSystemMigration(Record());

  EXPECT_TRUE(UploadedKeys().empty());
  EXPECT_FALSE(std::filesystem::exists(SliceBase() + "_0"));
  auto notified = Notifications();
  ASSERT_EQ(notified.size(), 1u);
  EXPECT_EQ(notified[0]["sliceIndexNum"], 0);
  EXPECT_EQ(notified[0]["fsListDone"], 1);
}

TEST_F(FsListTest, MissingSessionTokenFailsTheAttemptUntilTheMasterHandsOneOut) {
  WriteFile("a", "1");
  master.SetUploadSTS({kTempAk, kTempSk, "", kTempBucket});
  Register();

  EXPECT_FALSE(generator->listFileSystemMigration(Record()));
  EXPECT_TRUE(UploadedKeys().empty());
  EXPECT_TRUE(Notifications().empty());
  EXPECT_EQ(Record().FileSystemLocalListDone, 0);
  EXPECT_TRUE(agenttest::Logged(logengine::WARNING, "[task:t1] file system list err:"));

  master.SetUploadSTS({kTempAk, kTempSk, kTempToken, kTempBucket});
  EXPECT_TRUE(generator->listFileSystemMigration(Record()));
  EXPECT_EQ(UploadedKeys().size(), 1u);
  EXPECT_EQ(Notifications().size(), 1u);
  EXPECT_EQ(Record().FileSystemLocalListDone, 1);
}

// A directory whose path is longer than the system accepts cannot be opened, not even by root:
// the walk cannot read it, and the files after it would be missing from the listing.
void MakeUnreadableDirectory(const std::string& parent) {
  int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  const std::string name(200, 'd');
  for (int depth = 0; depth < 24; ++depth) {
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  ::close(fd);
}

// The listing ends as done with what could be read: listing again would meet the same
// directory, pass after pass, and the migration would never start.
TEST_F(FsListTest, AnUnreadableDirectoryIsLeftOutAndTheListingEndsWithTheRest) {
  WriteFile("a", "1");
  MakeDir("b");
  MakeUnreadableDirectory(root() + "/b");
  WriteFile("b/x", "333");
  WriteFile("c", "22");
  Register();

  EXPECT_TRUE(generator->listFileSystemMigration(Record()));
  auto notified = Notifications();
  ASSERT_EQ(notified.size(), 1u);
  EXPECT_EQ(notified[0]["totalCount"], 3);
  EXPECT_EQ(notified[0]["totalBytes"], 6);
  EXPECT_EQ(notified[0]["fsListDone"], 1);
  EXPECT_EQ(Record().FileSystemLocalListDone, 1);
  EXPECT_EQ(ReadFile(SliceBase() + "_0") + ReadFile(SliceBase() + "_1"),
            platform::QueryEscape(root() + "/a") + " STANDARD 1\n" + platform::QueryEscape(root() + "/b/x") +
                " STANDARD 3\n" + platform::QueryEscape(root() + "/c") + " STANDARD 2\n");
  int warnings = 0;
  for (const auto& line : agenttest::LoggedLines()) {
    if (line.level == logengine::WARNING &&
        line.message.starts_with("[task:t1] fs task list local path " + root() + " err: open " + root() + "/b/")) {
      ++warnings;
    }
  }
  EXPECT_EQ(warnings, 1);
}

TEST_F(FsListTest, AFailedUploadFailsTheAttemptAndTheRetryStartsFromSliceZero) {
  for (const char* name : {"a", "b", "c", "d", "e"}) WriteFile(name, "1");
  Register();
  const std::string base = std::filesystem::path(SliceBase()).filename().string();
  store.AddFault(fakes::Fault::Status(403, "AccessDenied").OnKey(base + "_1"));

  EXPECT_FALSE(generator->listFileSystemMigration(Record()));
  EXPECT_EQ(UploadedKeys(), (std::vector<std::string>{base + "_0"}));
  EXPECT_TRUE(Notifications().empty());
  EXPECT_EQ(Record().FileSystemLocalListDone, 0);
  EXPECT_TRUE(agenttest::Logged(logengine::ERROR, "fs task upload " + SliceBase() + "_1 to dst bucket tmp-bucket failed"));

  store.ClearRequests();
  EXPECT_TRUE(generator->listFileSystemMigration(Record()));
  EXPECT_EQ(UploadedKeys(), (std::vector<std::string>{base + "_0", base + "_1", base + "_2"}));
  auto notified = Notifications();
  ASSERT_EQ(notified.size(), 1u);
  // The totals are those of the repeated listing alone.
  EXPECT_EQ(notified[0]["sliceIndexNum"], 3);
  EXPECT_EQ(notified[0]["totalCount"], 5);
}

TEST_F(FsListTest, ARefusedNotificationIsSentAgainWithoutListingAgain) {
  WriteFile("a", "1");
  Register();
  master.QueueAnswer(MasterAction::kFsNotify, fakes::ScriptedAnswer::Status(2, "busy"));
  master.QueueAnswer(MasterAction::kFsNotify, fakes::ScriptedAnswer{403, "{}"});

  EXPECT_FALSE(generator->listFileSystemMigration(Record()));
  EXPECT_EQ(Record().FileSystemLocalListDone, 0);
  EXPECT_TRUE(agenttest::Logged(
      logengine::WARNING,
      "[task:t1] file system notify migration master err:query server file system notify ret status code is: "
      "AGENT_USER_NO_TASKS, message: busy"));

  EXPECT_FALSE(generator->listFileSystemMigration(Record()));
  EXPECT_EQ(Record().FileSystemLocalListDone, 0);
  EXPECT_TRUE(generator->listFileSystemMigration(Record()));
  EXPECT_EQ(Record().FileSystemLocalListDone, 1);

  auto notified = Notifications();
  ASSERT_EQ(notified.size(), 3u);
  EXPECT_EQ(notified[1], notified[0]);
  EXPECT_EQ(notified[2], notified[0]);
  EXPECT_EQ(master.Requests(MasterAction::kGetUploadSTS).size(), 1u);
  EXPECT_EQ(UploadedKeys().size(), 1u);
}

TEST_F(FsListTest, AListingNameEndingInDotDotIsRefused) {
  WriteFile("a", "1");
  Register({{"dstBucket", "x/.."}});

  auto listed = generator->FileSystemListLocal(Record());
  ASSERT_FALSE(listed);
  EXPECT_TRUE(master.Requests(MasterAction::kGetUploadSTS).empty());
  EXPECT_TRUE(std::filesystem::is_empty(dataPath()));
  EXPECT_FALSE(std::filesystem::exists(dataPath() + "/.._0"));
}

// Once their presigned URLs have expired, the listing's slices exist only in DataPath: a
// registration after a token expiry and a restart of the agent read them where the listing
// wrote them, and a slice goes once the master has moved on from it.
TEST_F(FsListTest, ItsOwnSlicesOutliveARegistrationAndARestart) {
  using namespace std::chrono_literals;
  for (const char* name : {"a", "b", "c"}) WriteFile(name, "1");
  Register();
  Cfg = cfg;  // the dispatch side reads the process's settings
  generator->listFileSystemMigration(Record());
  ASSERT_TRUE(generator->updateDispatchTasks());  // the master hands back slice _0
  store.AddFault(fakes::Fault::Status(403, "AccessDenied", "Request has expired").OnMethod("GET").Times(-1));
  const DispatchTimings quick{.after_pass = 1ms, .idle = 1ms, .paused = 1ms, .report_interval = 1ms, .report_retry = 1ms};
  auto dispatcherOf = [&](AgentGenerator& tracker, common::TaskManager& tasks) {
    return std::make_unique<Dispatcher>(
        tracker, DispatchDeps{tasks, tracker.agentClient(), DefaultHTTPClient(), clock, [] { return 600; }, quick});
  };
  // A worker's part: the objects handed out, each reported done.
  auto copy = [](common::TaskManager& tasks) {
    std::vector<std::string> names;
    for (const auto& task : tasks.GetTask(10)) {
      names.push_back(task.SrcObjectName);
      EXPECT_TRUE(tasks.CompleteTask({0, task.TaskID, 0, "", "127.0.0.1", task.ObjectSize}).ok());
    }
    tasks.DoCheck();
    return names;
  };
  const std::vector<std::string> firstSlice{root() + "/a", root() + "/b"};

  master.ExpireToken();
  ASSERT_TRUE(generator->updateDispatchTasks());  // registers again: the record is rebuilt
  auto dispatcher = dispatcherOf(*generator, *pool);
  dispatcher->dispatchRecord(Record());
  EXPECT_TRUE(Record().DispcheckPoint.CurrentSliceReadDone);
  std::vector<std::string> handedOut;
  for (const auto& task : pool->GetTask(10)) handedOut.push_back(task.SrcObjectName);
  EXPECT_EQ(handedOut, firstSlice);
  ASSERT_TRUE(dispatcher->Stop());  // with both still running: the master still has slice _0 at offset 0

  // The next process resumes at the start of slice _0, read from where the listing wrote it.
  auto restartedPool = common::TaskManager::NewTaskManager(100, {1000, int64_t{1} << 40, 1}, clock);
  AgentGenerator restarted(*restartedPool, cfg);
  ASSERT_TRUE(restarted.init());
  MigrationTaskInfo& record = *restarted.RecordsOnGenerationThread().at("t1");
  dispatcher = dispatcherOf(restarted, *restartedPool);
  dispatcher->dispatchRecord(record);
  EXPECT_EQ(copy(*restartedPool), firstSlice);
  EXPECT_FALSE(agenttest::Logged(logengine::ERROR, "not exists"));

  (void)dispatcher->updateDispatchCheckPoint();
  dispatcher->dispatchRecord(record);  // the slice is dispatched
  ASSERT_TRUE(dispatcher->taskUpdate(dispatcher->updateDispatchCheckPoint()));  // the answer names _1
  EXPECT_FALSE(std::filesystem::exists(SliceBase() + "_0"));
  dispatcher->dispatchRecord(record);
  EXPECT_EQ(copy(*restartedPool), std::vector<std::string>{root() + "/c"});
  EXPECT_EQ(UploadedKeys().size(), 2u);
  for (const auto& request : store.Requests()) EXPECT_NE(request.method, "GET") << "downloaded " << request.key;
  ASSERT_TRUE(dispatcher->Stop());
}

}  // namespace
}  // namespace agent
