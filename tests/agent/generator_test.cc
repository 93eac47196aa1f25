/*
 * Tests AgentGenerator, which registers the agent with the master, builds a MigrationTaskInfo
 * record for each listed migration, keeps those records in step with later listings, and removes
 * the slice files and folders of migrations that go. It also tests the free functions that name
 * migration folders and slice files. The fixture runs a FakeMaster with scripted items and
 * answers, a temporary DataPath, and a TaskManager whose running set PoolRuns probes. Tests call
 * init or loadTaskList to register and updateDispatchTasks to list, then inspect records, files,
 * the master's recorded requests and the captured log lines, which they scan for URL queries and
 * key text.
 */
#include "agent/generator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "agent/slice_file.h"
#include "platform/sprintf.h"
#include "tests/agent/agent_test_support.h"
#include "tests/fakes/clock/manual_clock.h"
#include "tests/fakes/master/fake_master.h"

namespace agent {
namespace {

using fakes::MasterAction;
using fakes::ScriptedAnswer;
using nlohmann::ordered_json;

// Builds one listing item with running status 2 and fixed source, destination and slice fields;
// each key in more replaces or adds to these. The slice URL carries a query so tests can check
// that it never reaches the log.
ordered_json Item(const std::string& id, ordered_json more = ordered_json::object()) {
  ordered_json item{{"name", "name-" + id},
                    {"taskId", id},
                    {"runningStatus", 2},
                    {"SrcAkEncrypt", "c2VjcmV0LWFr"},
                    {"srcProvider", "s3"},
                    {"srcBucket", "src"},
                    {"srcEndpoint", "s3.example"},
                    {"dstBucket", "dst"},
                    {"dstEndpoint", "bj.nuvyot.com"},
                    {"listFileSliceUrl", "https://lists.example/slice-" + id + "?sig=topsecret"},
                    {"listFileSliceName", "slice-" + id}};
  for (const auto& [key, value] : more.items()) item[key] = value;
  return item;
}

class GeneratorTest : public ::testing::Test {
 protected:
  // The fake master knows the credentials the config presents, and the config points at the fake's
  // endpoint and path. MigrationTaskList is what the registration body sends. BandWidth and
  // LocalBufferTaskSize are copied into each record, as asserted for t1.
  void SetUp() override {
    master.AddCredentials("ak", "sk");
    ASSERT_TRUE(master.Start());
    cfg.Account = {"ak", "sk"};
    cfg.Server = {master.Endpoint(), master.path()};
    cfg.Agent.DataPath = dir.path().string();
    cfg.Agent.LocalBufferTaskSize = 10;
    cfg.Agent.MigrationTaskList = {"t1", "t2"};
    cfg.FlowControl.BandWidth = 131072;
    // Cleared so that Logged and LoggedLines see only this test's lines.
    agenttest::ClearLoggedLines();
  }

  // Whether the pool hands out a task of the migration, i.e. counts it as running.
  bool PoolRuns(const std::string& migration) {
    auto task = std::make_shared<common::TransferTask>();
    // Each probe gets a new object name from probes, so repeated calls add distinct tasks.
    task->SrcObjectName = "probe-" + std::to_string(++probes);
    task->MutablePrototype().MigTaskInfoID = migration;
    task->MutablePrototype().DstBucketName = "dst";
    task->MutablePrototype().TaskExpiretime = 30;
    task->MutablePrototype().MaxRetryTime = 3;
    EXPECT_TRUE(pool->AddTask(task).ok());
    // GetTask hands out nothing while the probe's migration is outside the pool's running set,
    // which registration and listings update.
    return !pool->GetTask(10).empty();
  }

  // Looks the record up with at(), so a missing id fails the test instead of reading an absent
  // record.
  const MigrationTaskInfo& Record(const std::string& id) { return *generator.RecordsOnGenerationThread().at(id); }

  fakes::FakeMaster master;
  agenttest::TempDir dir;
  Configure cfg;
  fakes::ManualClock clock{1000};
  std::unique_ptr<common::TaskManager> pool =
      common::TaskManager::NewTaskManager(100, {1000, int64_t{1} << 40, 1}, clock);
  // Declared after pool and cfg, which it takes by reference, so both are built before it and
  // destroyed after it.
  AgentGenerator generator{*pool, cfg};
  int probes = 0;
};

// Slice URLs of migrations may end alike and the master may give them the same slice name:
// the local files must still differ, or one migration would read the other's slice.
TEST_F(GeneratorTest, MigrationsWithLookAlikeSlicesHaveFilesOfTheirOwn) {
  std::vector<ordered_json> items;
  // a and b have no slice name and the same URL, so both names come from that URL; c and d share
  // an explicit slice name.
  for (const char* id : {"a", "b"}) {
    items.push_back(Item(id, {{"listFileSliceName", ""}, {"listFileSliceUrl", "https://h/slice-0?sig=1"}}));
  }
  for (const char* id : {"c", "d"}) items.push_back(Item(id, {{"listFileSliceName", "part-00000.txt"}}));
  master.SetMigrations(items);
  ASSERT_TRUE(generator.init());
  std::set<std::string> paths;
  for (const char* id : {"a", "b", "c", "d"}) {
    const auto path = SlicePath(Record(id), cfg.Agent.DataPath);
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->starts_with(dir.File(std::string("migration-") + id + "/"))) << *path;
    paths.insert(*path);
  }
  // Four distinct paths: each file lives in its own migration's folder.
  EXPECT_EQ(paths.size(), 4u);
  // A name taken from the URL is the URL's last segment, an underscore and a suffix.
  EXPECT_TRUE(Record("a").LocalTaskFileName.starts_with("slice-0_"));
}

TEST_F(GeneratorTest, RegistrationBuildsRecordsFromTheMastersItems) {
  // This endpoint replaces each item's dstEndpoint, as t1's record shows.
  cfg.Agent.DstInternalEndpoint = "internal.nuvyot";
  master.SetMigrations({
      Item("t1", {{"offset", 120}, {"totalCount", 9}, {"finishedCount", 4}, {"failedCount", 1}, {"totalBytes", 77},
                  {"dispatchDone", true}, {"listFileSliceIndex", 3}, {"dailyStartTime", -120}, {"dailyEndTime", 360}}),
      Item("t2", {{"listFileSliceName", ""}, {"listFileSliceUrl", "https://h/slice-7?sig=1"}}),
      Item("t3", {{"listFileSliceName", ""}, {"srcProvider", "FILESYSTEM"}, {"fileSystemListDone", 0}}),
      Item("t4", {{"listFileSliceName", ""}, {"srcProvider", "filesystem"}, {"listFileSliceUrl", "https://h/a/b?x"}}),
  });
  ASSERT_TRUE(generator.init());

  // The body carries cfg's MigrationTaskList, not the ids the master answers with.
  EXPECT_EQ(master.Requests(MasterAction::kInitialization).at(0).body, R"({"taskIdList":["t1","t2"]})");
  EXPECT_EQ(generator.agentToken(), "agent-token-1");
  ASSERT_EQ(generator.RecordsOnGenerationThread().size(), 4u);

  const MigrationTaskInfo& t1 = Record("t1");
  EXPECT_EQ(t1.Name, "name-t1");
  EXPECT_EQ(t1.RunningStatus, 2);
  // The record holds the bytes the item's text encodes, not the text itself.
  EXPECT_EQ(t1.SrcAkEncrypt, ByteField({'s', 'e', 'c', 'r', 'e', 't', '-', 'a', 'k'}));
  EXPECT_EQ(t1.SrcEndpoint, "s3.example");
  EXPECT_EQ(t1.DstEndpoint, "internal.nuvyot");
  EXPECT_EQ(t1.BandWidth, 131072);
  EXPECT_EQ(t1.LocalTaskFileName, "slice-t1");
  EXPECT_TRUE(t1.IsListFileURLValid);
  // The item's offset seeds both the dispatch checkpoint and the snapshot checkpoint, and
  // dispatchDone sets both flags.
  EXPECT_EQ(t1.DispcheckPoint.Offset, 120);
  EXPECT_EQ(t1.SnapShotCheckPoint.DispatchOffset, 120);
  EXPECT_TRUE(t1.DispcheckPoint.DispatchDone);
  EXPECT_TRUE(t1.SnapShotCheckPoint.DispatchDone);
  EXPECT_EQ(t1.DispcheckPoint.ListFileSliceNum, 3);
  EXPECT_EQ(t1.DispcheckPoint.DispatchProcessedCount.TotalObjectCount, 9);
  EXPECT_EQ(t1.DispcheckPoint.DispatchProcessedCount.TotalFinishedCount, 4);
  EXPECT_EQ(t1.DispcheckPoint.DispatchProcessedCount.TotalFailCount, 1);
  EXPECT_EQ(t1.DispcheckPoint.DispatchProcessedCount.TotalObjectBytes, 77);
  EXPECT_EQ(t1.DailyStartTime, -120);
  EXPECT_EQ(t1.TaskBuffer.LocalBufferTaskSize, 10);

  // A name derived from the URL, or from the record when the URL has another shape.
  EXPECT_TRUE(Record("t2").LocalTaskFileName.starts_with("slice-7_"));
  // The suffix after "slice-7_" is ten characters.
  EXPECT_EQ(Record("t2").LocalTaskFileName.size(), std::string("slice-7_").size() + 10);
  // t3's listing is not done, so it has no slice yet.
  EXPECT_EQ(Record("t3").LocalTaskFileName, "");
  // t4's URL has two path segments, so its name comes from the record: the provider is upper-cased
  // and the empty source prefix leaves two underscores.
  EXPECT_TRUE(Record("t4").LocalTaskFileName.starts_with("FILESYSTEM_t4_src__dst_"));

  // Registration put the listed ids into the pool's running set, and only those.
  EXPECT_TRUE(PoolRuns("t1"));
  EXPECT_FALSE(PoolRuns("other"));
  EXPECT_TRUE(agenttest::Logged(logengine::INFO, "total get 4 tasks, agent master init success"));
  // The logged URL keeps no query.
  EXPECT_TRUE(agenttest::Logged(
      logengine::TRACE,
      "[task:t1] get taskinfo from server, object list url: https://lists.example/slice-t1, local file name: slice-t1"));
  EXPECT_TRUE(agenttest::Logged(logengine::TRACE,
                                "[task:t1] get new task from server [TotalCount: 9, FinishedCount: 4, FailedCount: 1, "
                                "Offset: 120, ListFileSliceIndex: 3, DispatchDone: true]"));
  for (const auto& line : agenttest::LoggedLines()) EXPECT_EQ(line.message.find("topsecret"), std::string::npos);
}

TEST_F(GeneratorTest, RegistrationAnswers) {
  // No task: success with an empty map, the token kept, the pool's running set untouched.
  pool->UpdateMigrationMap({"kept"});
  master.QueueAnswer(MasterAction::kInitialization,
                     ScriptedAnswer::Status(3, "no task", {{"agentToken", "tok-3"}}));
  ASSERT_TRUE(generator.init());
  EXPECT_TRUE(generator.RecordsOnGenerationThread().empty());
  EXPECT_EQ(generator.agentToken(), "tok-3");
  EXPECT_TRUE(agenttest::Logged(logengine::INFO, "there has no task to migrate, agent master init success"));
  EXPECT_TRUE(PoolRuns("kept"));

  // Any other code fails with the master's message, the token still taken over.
  master.QueueAnswer(MasterAction::kInitialization,
                     ScriptedAnswer::Status(2, "user has no tasks", {{"agentToken", "tok-2"}}));
  // Each queued answer serves one registration request; this one and the next fail in different
  // ways.
  auto refused = generator.loadTaskList();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "user has no tasks");
  EXPECT_EQ(generator.agentToken(), "tok-2");

  // An HTTP error with an error body is reported with its code, message and request id.
  master.QueueAnswer(MasterAction::kInitialization, {403, R"({"code":"AccessDenied","message":"m","requestId":"r"})"});
  auto failed = generator.loadTaskList();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "query server init agent error: [Code: AccessDenied; Message: m; RequestId: r]");

  cfg.Account.AccessKeyID = "";
  // A generator built from a config with no access key fails init with this message.
  AgentGenerator noKey(*pool, cfg);
  auto noKeyResult = noKey.init();
  ASSERT_FALSE(noKeyResult);
  EXPECT_EQ(noKeyResult.error().Message(), "accessKeyId should not be empty");
}

TEST_F(GeneratorTest, ListingAddsUpdatesAndDropsMigrations) {
  // kept's slice name has a directory part, yet its file sits directly in migration-kept.
  master.SetMigrations({Item("t1", {{"offset", 10}}), Item("t2"), Item("kept", {{"listFileSliceName", "x/keepdata"}})});
  ASSERT_TRUE(generator.init());
  const std::string t1Slice = dir.Write("migration-t1/slice-t1", "a STANDARD 1\n");
  const std::string t2Slice = dir.Write("migration-t2/slice-t2", "b STANDARD 1\n");
  const std::string keptSlice = dir.Write("migration-kept/keepdata", "c STANDARD 1\n");

  // t1 changes, t5 is new, and t2 and kept are no longer listed.
  master.SetMigrations({
      Item("t1", {{"runningStatus", 3}, {"dispatchDone", true}, {"dailyStartTime", 60}, {"dailyEndTime", 120},
                  {"offset", 999}, {"totalCount", 50}, {"listFileSliceName", "other"}, {"listFileSliceUrl", "https://h/o?s"}}),
      Item("t5"),
  });
  ASSERT_TRUE(generator.updateDispatchTasks());

  ASSERT_EQ(generator.RecordsOnGenerationThread().size(), 2u);
  const MigrationTaskInfo& t1 = Record("t1");
  EXPECT_EQ(t1.RunningStatus, 3);
  EXPECT_TRUE(t1.DispcheckPoint.DispatchDone);
  EXPECT_TRUE(t1.SnapShotCheckPoint.DispatchDone);
  EXPECT_EQ(t1.DailyStartTime, 60);
  EXPECT_EQ(t1.DailyEndTime, 120);
  // Counters, offsets and the current slice of a known migration stay local.
  EXPECT_EQ(t1.DispcheckPoint.Offset, 10);
  EXPECT_EQ(t1.DispcheckPoint.DispatchProcessedCount.TotalObjectCount, 0);
  EXPECT_EQ(t1.LocalTaskFileName, "slice-t1");
  EXPECT_EQ(t1.ListFileSliceURL, "https://lists.example/slice-t1?sig=topsecret");
  EXPECT_EQ(Record("t5").LocalTaskFileName, "slice-t5");

  // t1's slice stays because the record kept its local slice name.
  EXPECT_TRUE(std::filesystem::exists(t1Slice));
  EXPECT_FALSE(std::filesystem::exists(t2Slice));
  EXPECT_FALSE(std::filesystem::exists(dir.File("migration-t2")));  // nothing left in it
  EXPECT_TRUE(std::filesystem::exists(keptSlice));  // a name ending in data is never deleted
  EXPECT_TRUE(agenttest::Logged(logengine::WARNING, "[task:t2] has not in running task maps, now delete it"));
  EXPECT_TRUE(agenttest::Logged(logengine::TRACE, "[task:t2] remove local file " + t2Slice + " success"));
  EXPECT_TRUE(agenttest::Logged(logengine::TRACE, "[task:t5] join in local dispatch map"));
  // The running set now follows the listing: t5 in, t2 out.
  EXPECT_TRUE(PoolRuns("t5"));
  EXPECT_FALSE(PoolRuns("t2"));
  for (const auto& line : agenttest::LoggedLines()) {
    EXPECT_EQ(line.message.find("topsecret"), std::string::npos) << line.message;
    EXPECT_EQ(line.message.find("c2VjcmV0"), std::string::npos) << line.message;
  }
}

TEST_F(GeneratorTest, FileSystemMigrationTakesOverItsListingOnce) {
  master.SetMigrations({Item("fs", {{"srcProvider", "FILESYSTEM"}, {"listFileSliceName", ""}, {"listFileSliceUrl", ""}})});
  ASSERT_TRUE(generator.init());
  // A file system migration whose listing is not done has no slice.
  EXPECT_EQ(Record("fs").LocalTaskFileName, "");

  // Once the master reports the listing done, the record takes the counts, slice index, slice name
  // and URL from the item.
  master.SetMigrations({Item("fs", {{"srcProvider", "FILESYSTEM"}, {"fileSystemListDone", 1}, {"totalCount", 8},
                                    {"listFileSliceIndex", 2}, {"listFileSliceName", "fs_0"},
                                    {"listFileSliceUrl", "https://h/fs_0?sig"}})});
  ASSERT_TRUE(generator.updateDispatchTasks());
  const MigrationTaskInfo& fs = Record("fs");
  EXPECT_EQ(fs.FileSystemListDone, 1);
  EXPECT_EQ(fs.DispcheckPoint.DispatchProcessedCount.TotalObjectCount, 8);
  EXPECT_EQ(fs.DispcheckPoint.ListFileSliceNum, 2);
  EXPECT_EQ(fs.LocalTaskFileName, "fs_0");
  EXPECT_EQ(fs.ListFileSliceURL, "https://h/fs_0?sig");

  // Once it has a slice, later listings leave it alone.
  master.SetMigrations({Item("fs", {{"srcProvider", "FILESYSTEM"}, {"fileSystemListDone", 1},
                                    {"listFileSliceName", "fs_9"}, {"listFileSliceUrl", "https://h/fs_9?sig"}})});
  ASSERT_TRUE(generator.updateDispatchTasks());
  EXPECT_EQ(Record("fs").LocalTaskFileName, "fs_0");
}

// A slice of the agent's own listing exists only in DataPath once its URL has expired: a
// registration after a token expiry and a drop keep it while its migration is not done.
TEST_F(GeneratorTest, ListingSlicesStayUntilTheirMigrationIsDone) {
  // The slice name is this record's listing base plus "_3", which IsListingSlice recognises;
  // dispatchDone is unset.
  auto local = Item("fs", {{"srcProvider", "FILESYSTEM"}, {"srcPrefix", "/src"}, {"fileSystemListDone", 1},
                           {"listFileSliceName", "FILESYSTEM_fs_FS_%2Fsrc_dst_3"}});
  master.SetMigrations({local});
  ASSERT_TRUE(generator.init());
  const std::string slice = dir.Write("migration-fs/FILESYSTEM_fs_FS_%2Fsrc_dst_3", "x STANDARD 1\n");

  master.ExpireToken();
  ASSERT_TRUE(generator.updateDispatchTasks());  // registers again
  EXPECT_TRUE(std::filesystem::exists(slice));
  // Dropped from the listing while not done, yet the slice stays.
  master.SetMigrations({Item("other")});
  ASSERT_TRUE(generator.updateDispatchTasks());
  EXPECT_TRUE(std::filesystem::exists(slice));

  // Only after a listing reports the migration done does a drop remove its slice and the emptied
  // folder.
  local["dispatchDone"] = true;
  master.SetMigrations({local});
  ASSERT_TRUE(generator.updateDispatchTasks());
  master.SetMigrations({Item("other")});
  ASSERT_TRUE(generator.updateDispatchTasks());
  EXPECT_FALSE(std::filesystem::exists(slice));
  EXPECT_FALSE(std::filesystem::exists(dir.File("migration-fs")));

  // Only the names the listing writes: its base name, "_" and a slice number.
  MigrationTaskInfo record;
  record.SrcDataProvider = "FILESYSTEM";
  record.TaskID = "fs";
  record.SrcPrefix = "/src";
  record.DstBucket = "dst";
  // A listing slice is the exact base, an underscore and digits only, judged on the last path
  // component. An empty number, a number followed by a letter, or another destination bucket does
  // not match.
  for (const auto& [name, listed] : std::vector<std::pair<std::string, bool>>{
           {"FILESYSTEM_fs_FS_%2Fsrc_dst_0", true}, {"x/FILESYSTEM_fs_FS_%2Fsrc_dst_12", true},
           {"FILESYSTEM_fs_FS_%2Fsrc_dst_", false}, {"FILESYSTEM_fs_FS_%2Fsrc_dst_1a", false},
           {"FILESYSTEM_fs_FS_%2Fsrc_other_1", false}, {"slice-1", false}}) {
    record.LocalTaskFileName = name;
    EXPECT_EQ(IsListingSlice(record), listed) << name;
  }
  // The provider must be exactly "FILESYSTEM"; the lower-case form does not count.
  record.SrcDataProvider = "filesystem";
  record.LocalTaskFileName = "FILESYSTEM_fs_FS_%2Fsrc_dst_0";
  EXPECT_FALSE(IsListingSlice(record));
}

// The master has no migration left for the agent: each one goes with its folder and what is
// in it, but for a slice that is kept.
TEST_F(GeneratorTest, ListingWithoutTasksDropsRecordsWithTheirFolders) {
  master.SetMigrations({Item("t1"), Item("t2", {{"listFileSliceName", "slice-t2-data"}})});
  ASSERT_TRUE(generator.init());
  dir.Write("migration-t1/slice-t1", "a STANDARD 1\n");
  // The partial download in the same folder goes with it.
  dir.Write("migration-t1/slice-t1.part", "b STANDARD");
  const std::string kept = dir.Write("migration-t2/slice-t2-data", "c STANDARD 1\n");
  master.SetMigrations({});
  ASSERT_TRUE(generator.updateDispatchTasks());
  EXPECT_TRUE(generator.RecordsOnGenerationThread().empty());
  EXPECT_FALSE(std::filesystem::exists(dir.File("migration-t1")));
  // Its name ends in "data", so the slice and its folder survive.
  EXPECT_TRUE(std::filesystem::exists(kept));
  EXPECT_TRUE(agenttest::Logged(logengine::TRACE, "there has no task to migrate, place wait"));
  EXPECT_TRUE(PoolRuns("t1"));  // the running set stays as it was
}

TEST_F(GeneratorTest, FailedListingsChangeNothing) {
  master.SetMigrations({Item("t1")});
  ASSERT_TRUE(generator.init());
  master.QueueAnswer(MasterAction::kListTask, ScriptedAnswer::Status(2, "no tasks"));
  auto refused = generator.updateDispatchTasks();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "query server list ret status code is 2, message: no tasks");
  // A body that is not JSON fails the listing and logs the parse error.
  master.QueueAnswer(MasterAction::kListTask, {200, "{"});
  EXPECT_FALSE(generator.updateDispatchTasks());
  EXPECT_TRUE(agenttest::Logged(logengine::ERROR, "query server get task list err: "));
  EXPECT_EQ(generator.RecordsOnGenerationThread().size(), 1u);
}

// The master's checkpoints lag behind what the agent counted and has not yet reported: a
// migration for which the master still holds what it last acknowledged keeps its local
// progress and its slice; one for which the master holds other progress (restored from a
// backup) is rebuilt from the master's item, without its old slice; one no longer listed goes.
TEST_F(GeneratorTest, ExpiredTokenRegistersAgainAndKeepsOnlyProgressTheMasterStillHolds) {
  master.SetMigrations({Item("t1"), Item("t2"), Item("t3")});
  ASSERT_TRUE(generator.init());
  const std::string t1Slice = dir.Write("migration-t1/slice-t1", "a STANDARD 1\n");
  const std::string t2Slice = dir.Write("migration-t2/slice-t2", "b STANDARD 1\n");
  dir.Write("migration-t3/slice-t3", "c STANDARD 1\n");
  // Addresses kept to tell a record kept in place from one rebuilt.
  const MigrationTaskInfo* t1Before = &Record("t1");
  const MigrationTaskInfo* t2Before = &Record("t2");
  // Local progress runs ahead of the master: both records count offset 40, while the master last
  // acknowledged 0.
  for (const char* id : {"t1", "t2"}) generator.RecordsOnGenerationThread().at(id)->DispcheckPoint.Offset = 40;

  // t1's item still holds offset 0, what the agent acknowledged. t2's item holds offset 30 and 12
  // finished, progress the agent never acknowledged.
  master.SetMigrations({Item("t1", {{"runningStatus", 3}}),
                        Item("t2", {{"offset", 30}, {"finishedCount", 12}, {"listFileSliceName", "slice-t2-next"}})});
  master.ExpireToken();
  ASSERT_TRUE(generator.updateDispatchTasks());

  EXPECT_TRUE(std::filesystem::exists(t1Slice));
  EXPECT_FALSE(std::filesystem::exists(t2Slice));
  EXPECT_FALSE(std::filesystem::exists(dir.File("migration-t3")));
  ASSERT_EQ(generator.RecordsOnGenerationThread().size(), 2u);
  const MigrationTaskInfo& t1 = Record("t1");
  // The same object: kept in place, not rebuilt.
  EXPECT_EQ(&t1, t1Before);
  EXPECT_EQ(t1.DispcheckPoint.Offset, 40);
  EXPECT_EQ(t1.LocalTaskFileName, "slice-t1");
  EXPECT_EQ(t1.RunningStatus, 3);  // what a listing takes over, the registration does too
  const MigrationTaskInfo& t2 = Record("t2");
  // A new record built from the master's item.
  EXPECT_NE(&t2, t2Before);
  EXPECT_EQ(t2.DispcheckPoint.Offset, 30);
  EXPECT_EQ(t2.SnapShotCheckPoint.DispatchOffset, 30);
  EXPECT_EQ(t2.DispcheckPoint.DispatchProcessedCount.TotalFinishedCount, 12);
  EXPECT_EQ(t2.LocalTaskFileName, "slice-t2-next");
  EXPECT_TRUE(agenttest::Logged(logengine::WARNING,
                                "[task:t2] the master holds [Offset: 30, FinishedCount: 12, FailedCount: 0], not what "
                                "it acknowledged [Offset: 0, FinishedCount: 0, FailedCount: 0]: the migration resumes "
                                "from the master's record"));
  EXPECT_FALSE(agenttest::Logged(logengine::WARNING, "[task:t2] has not in running task maps"));
  EXPECT_EQ(generator.agentToken(), "agent-token-2");
  const auto listings = master.Requests(MasterAction::kListTask);
  // The update registers again instead of listing a second time, so one listing request was made,
  // and it used the old token.
  ASSERT_EQ(listings.size(), 1u);
  EXPECT_EQ(listings[0].Param("agentToken"), "agent-token-1");
  EXPECT_TRUE(agenttest::Logged(logengine::WARNING, "current agent token: ****** has been expire, reload it now"));
  // The expired token is masked in the warning.
  EXPECT_FALSE(agenttest::Logged(logengine::WARNING, "agent-token-1"));

  // A later listing uses the new token; a token already renewed is not renewed again.
  ASSERT_TRUE(generator.updateDispatchTasks());
  EXPECT_EQ(master.Requests(MasterAction::kListTask).back().Param("agentToken"), "agent-token-2");
  // Calls naming the token already replaced do not register again, leaving two registrations in
  // all.
  ASSERT_TRUE(generator.reLoadTaskList("agent-token-1"));
  ASSERT_TRUE(generator.renewAgentToken("agent-token-1"));
  EXPECT_EQ(master.Requests(MasterAction::kInitialization).size(), 2u);
}

// Every migration id has a folder of its own that the file system takes, however long the id;
// the folders of ids that fit stay where they were.
TEST(MigrationFolders, EveryIdHasAFolderOfItsOwn) {
  agenttest::TempDir dir;
  std::string cjk;
  for (int i = 0; i < 28; ++i) cjk += "\xe8\xbf\x81";  // 28 three-byte characters: 252 bytes escaped
  // 245 bytes plus the 10 of "migration-" is exactly 255, the longest folder name kept as is; 246
  // bytes needs the shortened form.
  const std::string fits(245, 'a');
  EXPECT_EQ(MigrationDirName("t1"), "migration-t1");
  EXPECT_EQ(MigrationDirName(fits), "migration-" + fits);
  std::set<std::string> names{MigrationDirName(fits)};
  // Each name too long is shortened and marked with %h. It stays within 255 bytes, differs from
  // every other name, and can be created.
  for (const std::string& id : {cjk, cjk + "x", std::string(246, 'a'), std::string(4000, 'a'), cjk + cjk}) {
    const std::string name = MigrationDirName(id);
    EXPECT_LE(name.size(), 255u);
    EXPECT_NE(name.find("%h"), std::string::npos) << name;
    EXPECT_TRUE(names.insert(name).second) << name;
    EXPECT_TRUE(std::filesystem::create_directory(MigrationDir(id, dir.path().string()))) << name;
  }
}

// Every slice has a file of its own that the file system takes, with room for the ".part" of
// its download, however long its name; names that fit stay as they are.
TEST(SliceFileNames, EverySliceHasAFileOfItsOwn) {
  agenttest::TempDir dir;
  const std::string data = dir.path().string();
  std::string cjk;
  // 100 three-byte characters make 300 bytes, too long as is.
  for (int i = 0; i < 100; ++i) cjk += "\xe8\xbf\x81";
  // 250 bytes plus the 5 of ".part" is 255, the longest name kept; 251 is shortened.
  const std::string fits(250, 's');
  EXPECT_EQ(SliceFileNameInDir("slice-1"), "slice-1");
  EXPECT_EQ(SliceFileNameInDir(fits), fits);
  std::set<std::string> names{fits};
  for (const std::string& name : {std::string(251, 's'), std::string(255, 's'), std::string(255, 's') + "1",
                                  std::string(255, 's') + "2", std::string(4000, 's'), cjk, cjk + "x"}) {
    MigrationTaskInfo record;
    record.TaskID = "t";
    // The directory part is dropped; only the last component names the file.
    record.LocalTaskFileName = "dir/" + name;
    const std::string path = SlicePath(record, data).value();
    const std::string file = std::filesystem::path(path).filename().string();
    EXPECT_EQ(path, data + "/migration-t/" + file);
    // Five bytes are left for ".part" within the 255-byte limit.
    EXPECT_LE(file.size() + 5, 255u) << file;
    EXPECT_TRUE(names.insert(file).second) << file;
    // Its start is the name's, whole characters only.
    const std::string kept = file.substr(0, file.find("%h"));
    EXPECT_TRUE(name.starts_with(kept)) << file;
    if (name.starts_with(cjk)) {
      // For names of three-byte characters, the kept start is a whole number of characters.
      EXPECT_EQ(kept.size() % 3, 0u) << file;
    }
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    EXPECT_TRUE(std::ofstream(path + ".part").good()) << file;
  }
}

// The listing's slices are named "<base>_<n>" however long the base would be, and the agent
// knows them for its own when the master names them back.
TEST(SliceFileNames, ListingSlicesOfALongSourcePath) {
  MigrationTaskInfo record;
  record.SrcDataProvider = "FILESYSTEM";
  record.TaskID = "fs";
  record.DstBucket = "dst";
  record.SrcPrefix = "/src";
  // The prefix is escaped: "/src" becomes "%2Fsrc".
  EXPECT_EQ(ListingBaseName(record), "FILESYSTEM_fs_FS_%2Fsrc_dst");
  std::set<std::string> bases;
  for (const std::string& prefix : {"/" + std::string(300, 'd'), "/" + std::string(300, 'd') + "/e"}) {
    record.SrcPrefix = prefix;
    const std::string base = ListingBaseName(record).value();
    EXPECT_TRUE(bases.insert(base).second) << base;
    // 11 is "_" plus ten digits. The base leaves that much room under 250, so even the largest
    // slice name fits with ".part".
    EXPECT_LE(base.size() + 11, 250u) << base;
    EXPECT_TRUE(base.starts_with("FILESYSTEM_fs_FS_%2Fddd")) << base;
    const std::string last = base + "_9999999999";
    EXPECT_EQ(SliceFileNameInDir(last), last);
    record.LocalTaskFileName = base + "_12";
    EXPECT_TRUE(IsListingSlice(record));
  }
}

TEST_F(GeneratorTest, SlicePathsStayInsideTheDataPath) {
  const std::string data = dir.path().string();
  struct Case {
    const char* id;
    const char* name;
    std::optional<std::string> path;
  };
  // Only the last component of the slice name is used, so "../x" and "a/b/c" stay in the folder. A
  // "/" in the id becomes %2F, and the id ".." gives the single folder "migration-..". Names with
  // no last file component, or whose last is "." or "..", give no path.
  const Case cases[] = {
      {"t", "slice-1", data + "/migration-t/slice-1"},
      {"t", "../x", data + "/migration-t/x"},
      {"t", "a/b/c", data + "/migration-t/c"},
      {"../t", "x", data + "/migration-..%2Ft/x"},
      {"..", "x", data + "/migration-../x"},
      {"t", "", std::nullopt},
      {"t", "dir/", std::nullopt},
      {"t", "..", std::nullopt},
      {"t", "a/.", std::nullopt},
      {"t", "/", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.name);
    MigrationTaskInfo record;
    record.TaskID = c.id;
    record.LocalTaskFileName = c.name;
    EXPECT_EQ(SlicePath(record, data), c.path);
  }
  EXPECT_TRUE(agenttest::Logged(logengine::WARNING, "[task:t] slice file name \"..\" names no file"));

  std::filesystem::create_directory(dir.File("sub"));
  auto refused = RemoveSliceFile(dir.File("sub"));
  ASSERT_FALSE(refused);
  // RemoveSliceFile refuses anything but a regular file and leaves it in place; a missing file
  // counts as removed.
  EXPECT_EQ(refused.error().Message(), "remove " + dir.File("sub") + ": not a regular file");
  EXPECT_TRUE(std::filesystem::exists(dir.File("sub")));
  EXPECT_TRUE(RemoveSliceFile(dir.File("missing")));
  // A name ending in "data" marks a slice that is kept.
  EXPECT_TRUE(IsKeptSlice(data + "/slicedata"));
}

TEST(SliceFileNames, NamesFromRecordsAndUrls) {
  MigrationTaskInfo record;
  record.SrcDataProvider = "s3";
  record.TaskID = "t1";
  record.SrcBucket = "src";
  record.SrcPrefix = "a/b c";
  record.DstBucket = "dst";
  record.DstPrefix = "out/x";
  // The provider is upper-cased; the prefix's "/" becomes %2F and its space becomes +.
  EXPECT_EQ(GenMigrationTaskFileName(record), "S3_t1_src_a%2Fb+c_dst");
  // The listing's own name puts FS in place of the source bucket.
  EXPECT_EQ(GenFileSystemLocalListFileName(record), "S3_t1_FS_a%2Fb+c_dst");
  record.DstEndpoint = "FILESYSTEM";
  // A FILESYSTEM destination puts FS and the escaped destination prefix in place of the
  // destination bucket.
  EXPECT_EQ(GenFileSystemLocalListFileName(record), "S3_t1_FS_a%2Fb+c_FS_out%2Fx");

  EXPECT_EQ(GenFileNameFromURL("https://host/slice-7?sig=1").value_or(""), "slice-7");
  // Only a URL with a single path segment and exactly one query is accepted.
  for (const char* url : {"https://host/a/slice-7?sig=1", "https://host/slice-7", "https://host/s?a?b"}) {
    auto name = GenFileNameFromURL(url);
    ASSERT_FALSE(name) << url;
    EXPECT_EQ(name.error().Message(), "the url not format");
  }
}

TEST(MigrationRecordDump, KeysAreMaskedAndUrlsLoseTheirQuery) {
  MigrationTaskInfo record;
  record.TaskID = "t1";
  record.SrcAk = "plain-ak";
  record.DstSk = "plain-sk";
  record.SrcAkEncrypt = {'x', 'y'};
  record.ListFileSliceURL = "https://user:pw@h/slice?authorization=sig";
  // %#v dumps the type name and every field of the record.
  const std::string dump = platform::Sprintf("%#v", record);
  EXPECT_TRUE(dump.starts_with("agent.MigrationTaskInfo{Stop:false, TaskID:\"t1\""));
  EXPECT_NE(dump.find("SrcAkEncrypt:\"******\""), std::string::npos);
  EXPECT_NE(dump.find("ListFileSliceURL:\"https://h/slice\""), std::string::npos);
  // Neither the plain keys nor the URL's credentials or query appear anywhere in the dump.
  for (const char* secret : {"plain-ak", "plain-sk", "sig", "pw"}) EXPECT_EQ(dump.find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace agent
