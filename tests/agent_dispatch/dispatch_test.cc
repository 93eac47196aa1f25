#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "agent/slice_reader.h"
#include "tests/agent_dispatch/dispatch_fixture.h"

namespace agent {
namespace {

// The objects the pool hands out, as "source>destination", by migration.
std::map<std::string, std::vector<std::string>> HandedOut(common::TaskManager& pool) {
  std::map<std::string, std::vector<std::string>> names;
  for (const auto& task : pool.GetTask(100)) {
    names[task.MigTaskInfoID].push_back(task.SrcObjectName + ">" + task.DstObjectName);
  }
  return names;
}

// Line lengths: 18, 1, 3, 8, 35, 12, then a tail without a line feed.
constexpr const char* kSlice =
    "a.jpg STANDARD 10\n"
    "\n"
    "  \n"
    "short 1\n"
    "b%2Fc.jpg STANDARD 20 renamed.jpg\r\n"
    "d.jpg IA 30\n"
    "tail.jpg STANDARD 40";

TEST_F(DispatchFixture, ASliceIsReadInBufferSizedStepsAndFinishedByItsReports) {
  Cfg.Agent.LocalBufferTaskSize = 1;
  ServeSlice("s1", kSlice);
  master_.SetMigrations({Migration("m1", "s1", 4)});
  master_.QueueNextSlice("m1", "s2", SliceUrl("s2"));
  Start();
  MigrationTaskInfo& record = Record("m1");

  // First turn: download, read until the buffer refuses the third task, and hand the two
  // read to the pool at once rather than a pass later.
  dispatcher_->dispatchRecord(record);
  EXPECT_TRUE(record.TaskBuffer.LocalTaskBuffer.empty());
  EXPECT_EQ(record.TaskBuffer.HasDoneTask->size(), 2u);
  EXPECT_EQ(tasks_->GetTaskPoolInfo().rfind("task queue len is 2,", 0), 0u) << tasks_->GetTaskPoolInfo();
  EXPECT_EQ(record.DispcheckPoint.Offset, 65);
  EXPECT_EQ(record.LocalTaskFileSize, static_cast<int64_t>(std::string(kSlice).size()));
  EXPECT_FALSE(record.DispcheckPoint.CurrentSliceReadDone);
  EXPECT_TRUE(std::filesystem::exists(SliceFile("m1", "s1")));

  // Second turn: reading goes on to the end of the slice, and the last task goes to the pool.
  dispatcher_->dispatchRecord(record);
  EXPECT_TRUE(record.TaskBuffer.LocalTaskBuffer.empty());
  EXPECT_EQ(tasks_->GetTaskPoolInfo().rfind("task queue len is 3,", 0), 0u) << tasks_->GetTaskPoolInfo();
  EXPECT_EQ(record.DispcheckPoint.Offset, 77);
  EXPECT_TRUE(record.DispcheckPoint.CurrentSliceReadDone);
  EXPECT_FALSE(std::filesystem::exists(SliceFile("m1", "s1")));
  EXPECT_EQ(SliceRequests("s1"), 1);
  // Neither the tail without a line feed nor the line of two fields is a task, but both are
  // told, once each, though reading stopped after the short line in the first turn.
  int warnings = 0;
  for (const auto& line : agenttest::LoggedLines()) {
    warnings += line.level == logengine::WARNING && line.message.starts_with("[task:m1] local file ");
  }
  EXPECT_EQ(warnings, 2);
  EXPECT_TRUE(agenttest::Logged(logengine::WARNING, "[task:m1] local file " + SliceFile("m1", "s1") +
                                                        ": its last line has no line feed and was not read "
                                                        "(20 bytes at offset 77)"));
  EXPECT_TRUE(agenttest::Logged(logengine::WARNING, "[task:m1] local file " + SliceFile("m1", "s1") +
                                                        ": lines with fewer than three fields were not read: 1, "
                                                        "the first at offset 22"));

  // Two done; the walk counts them, not the third still waiting in the pool.
  EXPECT_EQ(Run(2, 0), (std::vector<std::string>{"a.jpg>a.jpg", "b/c.jpg>renamed.jpg"}));
  dispatcher_->dispatchRecord(record);
  EXPECT_TRUE(record.TaskBuffer.LocalTaskBuffer.empty());
  ASSERT_TRUE(dispatcher_->taskUpdate(dispatcher_->updateDispatchCheckPoint()).has_value());
  auto item = LastUpdateItem("m1");
  EXPECT_EQ(item["finishedCount"], 2);
  EXPECT_EQ(item["offset"], 65);
  EXPECT_EQ(item["totalBytes"], 30);
  EXPECT_EQ(item["dispatchDone"], false);
  EXPECT_EQ(item["sliceDispatchDone"], false);

  // The last one done: the walk that counts it marks the slice dispatched, and its report
  // says so.
  EXPECT_EQ(RunTasks(5, 0), 1);
  ASSERT_TRUE(dispatcher_->taskUpdate(dispatcher_->updateDispatchCheckPoint()).has_value());
  item = LastUpdateItem("m1");
  EXPECT_EQ(item["finishedCount"], 3);
  EXPECT_EQ(item["offset"], 77);
  EXPECT_EQ(item["totalBytes"], 60);
  EXPECT_EQ(item["dispatchDone"], false);
  EXPECT_EQ(item["sliceDispatchDone"], true);
  EXPECT_EQ(item["needUpdateListUrl"], true);

  // The answer named the next slice: it starts from its first byte.
  EXPECT_EQ(record.LocalTaskFileName, "s2");
  EXPECT_EQ(record.ListFileSliceURL, SliceUrl("s2"));
  EXPECT_EQ(record.DispcheckPoint.Offset, 0);
  EXPECT_EQ(record.SnapShotCheckPoint.DispatchOffset, 0);
  EXPECT_FALSE(record.DispcheckPoint.CurrentSliceReadDone);
  EXPECT_FALSE(record.DispcheckPoint.CurrentSliceDispatchDone);
}

// The master gave both migrations a slice named part-00000.txt; with one file for both, a
// turn of one would read on in the other's slice from its own offset.
TEST_F(DispatchFixture, MigrationsGivenTheSameSliceNameReadTheirOwnSlices) {
  Cfg.Agent.LocalBufferTaskSize = 0;
  ServeSlice("a-part", "a1 S 1\na2 S 2\n");
  ServeSlice("b-part", "b1 S 1\nb2 S 2\n");
  auto a = Migration("a", "part-00000.txt", 2);
  a["listFileSliceUrl"] = SliceUrl("a-part");
  auto b = Migration("b", "part-00000.txt", 2);
  b["listFileSliceUrl"] = SliceUrl("b-part");
  master_.SetMigrations({a, b});
  Start();
  for (const char* turn : {"b", "a", "a", "b", "a", "b", "a", "b"}) dispatcher_->dispatchRecord(Record(turn));

  auto objects = HandedOut(*tasks_);
  EXPECT_EQ(objects["a"], (std::vector<std::string>{"a1>a1", "a2>a2"}));
  EXPECT_EQ(objects["b"], (std::vector<std::string>{"b1>b1", "b2>b2"}));
  EXPECT_TRUE(Record("a").DispcheckPoint.CurrentSliceReadDone);
  EXPECT_TRUE(Record("b").DispcheckPoint.CurrentSliceReadDone);
  EXPECT_EQ(SliceRequests("a-part"), 1);
  EXPECT_EQ(SliceRequests("b-part"), 1);
}

// Earlier versions kept every slice at the top of DataPath. A slice of the agent's own
// listing is the migration's alone and, its URL expired, exists nowhere else: it moves into
// the migration's folder. Any other may be another migration's: it goes, and the slice is
// downloaded again.
TEST_F(DispatchFixture, SlicesLeftByAnEarlierVersionAreMovedInOrDownloadedAgain) {
  ServeSlice("b-part", "b1 S 1\n");
  auto downloaded = Migration("b", "part-0", 1);
  downloaded["listFileSliceUrl"] = SliceUrl("b-part");
  const std::string listed = "FILESYSTEM_fs_FS_%2Fsrc_dst_0";
  auto local = Migration("fs", listed, 1);
  local["srcProvider"] = "FILESYSTEM";
  local["srcPrefix"] = "/src";
  local["fileSystemListDone"] = 1;
  local["listFileSliceUrl"] = SliceUrl("expired");
  master_.SetMigrations({downloaded, local});
  WriteFile((data_dir_ / "part-0").string(), "a1 S 1\n");
  WriteFile((data_dir_ / listed).string(), "%2Fsrc%2Fx STANDARD 5\n");
  Start();
  dispatcher_->dispatchRecord(Record("b"));
  dispatcher_->dispatchRecord(Record("fs"));

  auto objects = HandedOut(*tasks_);
  EXPECT_EQ(objects["b"], (std::vector<std::string>{"b1>b1"}));
  EXPECT_EQ(objects["fs"], (std::vector<std::string>{"/src/x>/src/x"}));
  EXPECT_EQ(SliceRequests("expired"), 0);
  EXPECT_FALSE(std::filesystem::exists(data_dir_ / "part-0"));
  EXPECT_FALSE(std::filesystem::exists(data_dir_ / listed));
  // Read to its end, the listing's slice stays until the master moves on.
  EXPECT_TRUE(std::filesystem::exists(SliceFile("fs", listed)));
}

TEST_F(DispatchFixture, AFailedDownloadWaitsForAFreshURL) {
  master_.SetMigrations({Migration("m1", "missing", 1)});
  Start();
  MigrationTaskInfo& record = Record("m1");
  dispatcher_->dispatchRecord(record);
  EXPECT_FALSE(record.IsListFileURLValid);
  EXPECT_EQ(record.LocalTaskFileSize, -1);
  EXPECT_FALSE(std::filesystem::exists(SliceFile("m1", "missing")));
  dispatcher_->dispatchRecord(record);
  EXPECT_EQ(SliceRequests("missing"), 1);

  // The report asks for a URL; the answer refreshes the current slice, whose offset stays.
  ServeSlice("fresh", "x S 1\n");
  master_.QueueNextSlice("m1", "fresh", SliceUrl("fresh"));
  record.DispcheckPoint.Offset = 0;
  ASSERT_TRUE(dispatcher_->taskUpdate(dispatcher_->updateDispatchCheckPoint()).has_value());
  EXPECT_EQ(LastUpdateItem("m1")["needUpdateListUrl"], true);
  EXPECT_TRUE(record.IsListFileURLValid);
  EXPECT_EQ(record.LocalTaskFileName, "fresh");
  dispatcher_->dispatchRecord(record);
  EXPECT_EQ(record.TaskBuffer.HasDoneTask->size(), 1u);
}

TEST_F(DispatchFixture, ARefreshedSliceIsReadOnFromTheSavedOffset) {
  Cfg.Agent.LocalBufferTaskSize = 0;
  ServeSlice("s1", "a S 1\nb S 2\nc S 3\n");
  ServeSlice("s1b", "a S 1\nb S 2\nc S 3\n");
  master_.SetMigrations({Migration("m1", "s1", 3)});
  master_.QueueNextSlice("m1", "s1b", SliceUrl("s1b"));
  Start();
  MigrationTaskInfo& record = Record("m1");
  dispatcher_->dispatchRecord(record);
  EXPECT_EQ(record.DispcheckPoint.Offset, 6);
  record.IsListFileURLValid = false;
  ASSERT_TRUE(dispatcher_->taskUpdate(dispatcher_->updateDispatchCheckPoint()).has_value());
  EXPECT_EQ(record.LocalTaskFileName, "s1b");
  EXPECT_EQ(record.DispcheckPoint.Offset, 6);
  EXPECT_FALSE(std::filesystem::exists(SliceFile("m1", "s1")));
  dispatcher_->dispatchRecord(record);
  EXPECT_EQ(SliceRequests("s1b"), 1);
  EXPECT_EQ(Run(10, 0), (std::vector<std::string>{"a>a", "b>b"}));
}

TEST_F(DispatchFixture, ASliceOfTheWrongSizeIsDeletedAndDownloadedAgain) {
  ServeSlice("s1", "x S 1\n");
  master_.SetMigrations({Migration("m1", "s1", 1)});
  Start();
  MigrationTaskInfo& record = Record("m1");
  WriteFile(SliceFile("m1", "s1"), "x S 1\ny S 2\n");
  record.LocalTaskFileSize = 6;
  dispatcher_->dispatchRecord(record);
  EXPECT_FALSE(std::filesystem::exists(SliceFile("m1", "s1")));
  EXPECT_TRUE(record.TaskBuffer.LocalTaskBuffer.empty());
  dispatcher_->dispatchRecord(record);
  EXPECT_EQ(SliceRequests("s1"), 1);
  EXPECT_EQ(Run(10, 0), (std::vector<std::string>{"x>x"}));
}

TEST_F(DispatchFixture, APoolRefusalKeepsTheTaskFirstAndReadsNoSlice) {
  Cfg.Agent.OnlineTaskMaxNum = 1;
  ServeSlice("s1", "a S 1\nb S 1\nc S 1\nd S 1\ne S 1\n");
  master_.SetMigrations({Migration("m1", "s1", 5)});
  Start();
  MigrationTaskInfo& record = Record("m1");
  // Read, then fed until the pool's queue refuses.
  dispatcher_->dispatchRecord(record);
  ASSERT_EQ(record.TaskBuffer.HasDoneTask->size(), 5u);
  const size_t left = record.TaskBuffer.LocalTaskBuffer.size();
  EXPECT_GT(left, 0u);
  EXPECT_LT(left, 5u);
  const std::string first = record.TaskBuffer.LocalTaskBuffer.front()->SrcObjectName;
  EXPECT_EQ(dispatcher_->sendTaskTotaskManager(record), common::CodeTaskPoolFull);
  EXPECT_EQ(record.TaskBuffer.LocalTaskBuffer.size(), left);
  EXPECT_EQ(record.TaskBuffer.LocalTaskBuffer.front()->SrcObjectName, first);
}

TEST_F(DispatchFixture, ReadingResumesAtTheOffsetTheMasterHolds) {
  ServeSlice("s1", "a S 1\nb S 2\n");
  auto migration = Migration("m1", "s1", 2);
  migration["offset"] = 6;
  migration["finishedCount"] = 1;
  master_.SetMigrations({migration});
  Start();
  dispatcher_->dispatchRecord(Record("m1"));
  EXPECT_EQ(Record("m1").TaskBuffer.HasDoneTask->size(), 1u);
  dispatcher_->dispatchRecord(Record("m1"));
  EXPECT_EQ(Run(1, 0), std::vector<std::string>{"b>b"});
  ASSERT_TRUE(dispatcher_->taskUpdate(dispatcher_->updateDispatchCheckPoint()).has_value());
  EXPECT_EQ(LastUpdateItem("m1")["finishedCount"], 2);
  EXPECT_EQ(LastUpdateItem("m1")["offset"], 12);
  EXPECT_EQ(LastUpdateItem("m1")["dispatchDone"], true);
}

// A report refused for an expired token goes again with the token of a new registration,
// whichever of the report and the listing meets the expiry first: the objects it counted are
// neither lost nor dispatched and copied again, and the master's next slice follows.
TEST_F(DispatchFixture, AReportRefusedForAnExpiredTokenGoesAgainAndNoObjectIsCopiedTwice) {
  for (const bool listingFirst : {false, true}) {
    SCOPED_TRACE(listingFirst);
    dispatcher_.reset();
    ServeSlice("s1", "a S 1\nb S 2\n");
    ServeSlice("s2", "c S 3\nd S 4\ne S 5\n");
    master_.SetMigrations({Migration("m1", "s1", 5)});
    master_.QueueNextSlice("m1", "s2", SliceUrl("s2"));
    Start();
    master_.ClearRequests();
    dispatcher_->dispatchRecord(Record("m1"));
    EXPECT_EQ(RunTasks(5, 0), 2);

    master_.ExpireToken();
    const ProgressReport report = dispatcher_->updateDispatchCheckPoint();
    ASSERT_EQ(report.size(), 1u);
    if (listingFirst) {
      ASSERT_TRUE(generator_->updateDispatchTasks().has_value());  // registers again
    } else {
      auto sent = dispatcher_->taskUpdate(report);
      ASSERT_FALSE(sent.has_value());
      EXPECT_EQ(sent.error().Message(),
                "query server update ret status code is: AGENT_TOKEN_EXPIRE, message: agent token expire");
    }
    ASSERT_TRUE(dispatcher_->taskUpdate(report).has_value());
    EXPECT_EQ(master_.Requests(fakes::MasterAction::kInitialization).size(), 1u);
    EXPECT_EQ(LastUpdateItem("m1")["finishedCount"], 2);
    ASSERT_TRUE(generator_->updateDispatchTasks().has_value());

    for (int turn = 0; turn < 10 && LastUpdateItem("m1")["dispatchDone"] != true; ++turn) {
      dispatcher_->dispatchRecord(Record("m1"));
      RunTasks(5, 0);
      ASSERT_TRUE(dispatcher_->taskUpdate(dispatcher_->updateDispatchCheckPoint()).has_value());
    }
    const auto last = LastUpdateItem("m1");
    EXPECT_EQ(last["finishedCount"], 5);
    EXPECT_EQ(last["totalBytes"], 15);
    EXPECT_EQ(last["dispatchDone"], true);
    EXPECT_EQ(master_.Requests(fakes::MasterAction::kUpdate).back().Json()["agentToken"], master_.CurrentToken());
  }
  EXPECT_EQ(SliceRequests("s1"), 2);  // once in each round
}

// After a token expiry the agent keeps the progress of a refused report only while the
// master still holds what the agent last had acknowledged; a master that reset the migration
// meanwhile (restored from a backup, restarted by its operator) is followed, and no report
// overwrites its record with the agent's older counts. Either the listing or the refused
// report may meet the expiry first.
struct ExpiryCase {
  bool masterReset;
  bool listingFirst;
};

class ExpiryAfterARefusedReport : public DispatchFixture, public ::testing::WithParamInterface<ExpiryCase> {};

TEST_P(ExpiryAfterARefusedReport, TheMastersRecordHoldsUnlessItIsTheAcknowledgedOne) {
  const auto [masterReset, listingFirst] = GetParam();
  auto ids = HandOut("a S 1\nb S 2\nc S 3\n", "S3", 3);
  Complete(ids["a"], 0);
  ASSERT_TRUE(dispatcher_->taskUpdate(dispatcher_->updateDispatchCheckPoint()).has_value());
  Complete(ids["b"], 0);
  master_.QueueAnswer(fakes::MasterAction::kUpdate, fakes::ScriptedAnswer::Status(5, "busy"));
  const ProgressReport refused = dispatcher_->updateDispatchCheckPoint();
  ASSERT_FALSE(dispatcher_->taskUpdate(refused).has_value());

  if (masterReset) master_.SetMigrations({Migration("m1", "s1", 3)});  // offset 0, counts 0
  master_.ExpireToken();
  if (listingFirst) {
    ASSERT_TRUE(generator_->updateDispatchTasks().has_value());  // registers again
  } else {
    ASSERT_FALSE(dispatcher_->taskUpdate(refused).has_value());  // registers again
  }
  ASSERT_TRUE(dispatcher_->taskUpdate(refused).has_value());
  ASSERT_TRUE(generator_->updateDispatchTasks().has_value());
  EXPECT_EQ(master_.Requests(fakes::MasterAction::kInitialization).size(), 2u);

  const int64_t counted = masterReset ? 0 : 2;
  // The master's record: no report overwrote a reset one.
  const nlohmann::ordered_json held = master_.Migrations().at(0);
  EXPECT_EQ(held.value("finishedCount", 0), counted);
  EXPECT_EQ(held.value("offset", 0), masterReset ? 0 : 12);
  EXPECT_EQ(Record("m1").DispcheckPoint.DispatchProcessedCount.TotalFinishedCount, counted);
  // A reset migration is read again from its start; otherwise only c is still out.
  dispatcher_->dispatchRecord(Record("m1"));
  dispatcher_->dispatchRecord(Record("m1"));
  EXPECT_EQ(Run(10, 0), masterReset ? (std::vector<std::string>{"a>a", "b>b", "c>c"}) : std::vector<std::string>{});
  ASSERT_TRUE(dispatcher_->taskUpdate(dispatcher_->updateDispatchCheckPoint()).has_value());
  EXPECT_EQ(LastUpdateItem("m1")["finishedCount"], masterReset ? 3 : 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExpiryAfterARefusedReport,
                         ::testing::Values(ExpiryCase{false, false}, ExpiryCase{false, true}, ExpiryCase{true, false},
                                           ExpiryCase{true, true}),
                         [](const auto& info) {
                           return std::string(info.param.masterReset ? "MasterReset" : "MasterAcknowledged") +
                                  (info.param.listingFirst ? "ListingFirst" : "ReportFirst");
                         });

// Once a migration is done its folder goes with what is in it; a migration whose id is too
// long for a file name is dispatched from a folder of its own all the same.
TEST_F(DispatchFixture, AMigrationOfAnyIdIsDispatchedAndItsFolderGoesOnceItIsDone) {
  const std::string longId = std::string(300, 'm');
  ServeSlice("s1", "a S 1\n");
  master_.SetMigrations({Migration(longId, "s1", 1), Migration("m1", "s1", 2)});
  Start();
  WriteFile(SliceFile(longId, "s0.part"), "left by a stop");
  dispatcher_->dispatchRecord(Record(longId));
  dispatcher_->dispatchRecord(Record("m1"));
  EXPECT_EQ(RunTasks(5, 0), 2);
  std::jthread update([this] { dispatcher_->TaskUpdateLoop(); });
  auto folder = [&](const std::string& id) { return std::filesystem::path(SliceFile(id, "x")).parent_path(); };
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::filesystem::exists(folder(longId)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_FALSE(std::filesystem::exists(folder(longId)));
  EXPECT_EQ(LastUpdateItem(longId)["dispatchDone"], true);
  ASSERT_TRUE(dispatcher_->Stop().has_value());
}

TEST_F(DispatchFixture, ReportsAreNotHeldUpByASliceDownload) {
  ServeSlice("s1", "a S 1\n");
  {
    std::lock_guard lock(mu_);
    slice_delay_ = 1s;
  }
  master_.SetMigrations({Migration("m1", "s1", 1)});
  Start();
  std::jthread consumer([this] { dispatcher_->dispatchRecord(Record("m1")); });
  while (SliceRequests("s1") == 0) std::this_thread::sleep_for(1ms);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(dispatcher_->updateDispatchCheckPoint().size(), 1u);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
  consumer.join();
  EXPECT_EQ(Record("m1").TaskBuffer.HasDoneTask->size(), 1u);
}

TEST_F(DispatchFixture, TheDailyWindowDecidesWhoIsDispatched) {
  ServeSlice("late", "a S 1\n");
  ServeSlice("night", "a S 1\n");
  auto late = Migration("late", "late", 1);
  late["dailyStartTime"] = 1320;
  late["dailyEndTime"] = 1440;
  auto night = Migration("night", "night", 1);
  night["dailyStartTime"] = -120;
  night["dailyEndTime"] = 360;
  auto held = Migration("held", "late", 1);
  held["runningStatus"] = 1;
  master_.SetMigrations({late, night, held});
  Start(120);
  dispatcher_->dispatchPass();
  EXPECT_EQ(SliceRequests("late"), 0);
  EXPECT_EQ(SliceRequests("night"), 1);
  Start(1380);
  dispatcher_->dispatchPass();
  EXPECT_EQ(SliceRequests("late"), 1);
  EXPECT_EQ(SliceRequests("night"), 2);
  EXPECT_TRUE(Record("held").TaskBuffer.HasDoneTask->empty());
}

// The whole road with both loops running and a worker taking tasks: two slices, one after
// the other, until the master holds the final counts.
TEST_F(DispatchFixture, BothLoopsCarryAMigrationThroughTwoSlices) {
  Cfg.Agent.LocalBufferTaskSize = 2;
  ServeSlice("s1", "a S 1\nb S 2\nc S 3\nd S 4\n");
  ServeSlice("s2", "e S 5\nf S 6\n");
  master_.SetMigrations({Migration("m1", "s1", 6)});
  master_.QueueNextSlice("m1", "s2", SliceUrl("s2"));
  Start();
  std::jthread generation([this] { dispatcher_->TaskGeneratorLoop(); });
  std::jthread update([this] { dispatcher_->TaskUpdateLoop(); });
  std::jthread worker([this](std::stop_token stop) {
    while (!stop.stop_requested()) {
      RunTasks(3, 0);
      std::this_thread::sleep_for(2ms);
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  nlohmann::ordered_json item;
  while (std::chrono::steady_clock::now() < deadline) {
    item = LastUpdateItem("m1");
    if (item != nullptr && item["dispatchDone"] == true) break;
    std::this_thread::sleep_for(5ms);
  }
  worker.request_stop();
  ASSERT_TRUE(dispatcher_->Stop().has_value());
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item["finishedCount"], 6);
  EXPECT_EQ(item["failedCount"], 0);
  EXPECT_EQ(item["totalBytes"], 21);
  EXPECT_EQ(item["offset"], 12);
  EXPECT_EQ(SliceRequests("s1"), 1);
  EXPECT_EQ(SliceRequests("s2"), 1);
  EXPECT_EQ(master_.Requests(fakes::MasterAction::kQuit).size(), 1u);
}

// A local listing takes as long as its tree; the passes, and with them the other migrations,
// go on meanwhile, and the listed migration is not listed a second time while its walk runs.
TEST_F(DispatchFixture, ALocalListingUnderWayHoldsUpNoPass) {
  std::mutex mu;
  std::condition_variable changed;
  int listings = 0;
  int ended = 0;
  bool release = false;
  listing_ = [&](MigrationTaskInfo&) {
    std::unique_lock lock(mu);
    ++listings;
    changed.notify_all();
    // Bounded, so that a pass that waited for the walk fails the test instead of hanging it.
    changed.wait_for(lock, 10s, [&] { return release; });
    ++ended;
    changed.notify_all();
    return false;
  };
  ServeSlice("s1", "a S 1\nb S 2\n");
  auto local = Migration("fs", "", 0);
  local["srcProvider"] = "FILESYSTEM";
  local["listFileSliceUrl"] = "";
  master_.SetMigrations({Migration("m1", "s1", 2), local});
  Start();

  dispatcher_->dispatchPass();
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return listings == 1; }));
    EXPECT_EQ(ended, 0) << "the pass waited for the listing";
  }
  EXPECT_EQ(Record("m1").TaskBuffer.HasDoneTask->size(), 2u);
  dispatcher_->dispatchPass();

  std::unique_lock lock(mu);
  EXPECT_EQ(listings, 1);
  release = true;
  changed.notify_all();
  ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return ended == 1; }));
  // This listing failed: once its thread has ended (a moment after the walk returns) and its
  // pause has passed, a pass lists again.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (listings < 2 && std::chrono::steady_clock::now() < deadline) {
    lock.unlock();
    clock_.AdvanceMillis(timings_.after_pass.count());
    dispatcher_->dispatchPass();
    lock.lock();
    changed.wait_for(lock, 10ms, [&] { return listings == 2; });
  }
  EXPECT_EQ(listings, 2);
  EXPECT_TRUE(changed.wait_for(lock, 10s, [&] { return ended == 2; }));
}


// A record replaced in the tracker's map takes its tasks with it; the record made in its
// place from the master's checkpoint makes them again. Each way a record leaves the map (a
// token expiry keeps it):
struct RecordLoss {
  const char* name;
  void (*lose)(fakes::FakeMaster& master, AgentGenerator& generator);
};

class LostRecordTest : public DispatchFixture, public ::testing::WithParamInterface<RecordLoss> {};

// Of eight objects, two with a worker and six waiting in the pool when the record is lost,
// only the two can be copied twice; the results of their first hand-outs count nowhere, and
// the master hears of each object once.
TEST_P(LostRecordTest, OnlyTheObjectsWithAWorkerAreHandedOutAgain) {
  ServeSlice("s1", "a S 1\nb S 1\nc S 1\nd S 1\ne S 1\nf S 1\ng S 1\nh S 1\n");
  master_.SetMigrations({Migration("m1", "s1", 8)});
  Start();
  dispatcher_->dispatchRecord(Record("m1"));
  std::map<std::string, int> hand_outs;
  const std::vector<common::TaskInfo> held = tasks_->GetTask(2);
  for (const auto& task : held) ++hand_outs[task.SrcObjectName];

  GetParam().lose(master_, *generator_);
  ASSERT_EQ(generator_->RecordsOnGenerationThread().count("m1"), 1u);
  dispatcher_->dispatchRecord(Record("m1"));
  std::vector<std::string> ids;
  for (const auto& task : tasks_->GetTask(100)) {
    ++hand_outs[task.SrcObjectName];
    ids.push_back(task.TaskID);
  }
  EXPECT_EQ(hand_outs, (std::map<std::string, int>{
                           {"a", 2}, {"b", 2}, {"c", 1}, {"d", 1}, {"e", 1}, {"f", 1}, {"g", 1}, {"h", 1}}));

  for (const auto& task : held) {
    EXPECT_TRUE(tasks_->CompleteTask({0, task.TaskID, 0, "", "127.0.0.1", 1}).ok());
  }
  EXPECT_TRUE(agenttest::Logged(logengine::WARNING,
                                "[task:m1] result 0 of the object at slice offset 12 from client: 127.0.0.1 ignored"));
  for (const std::string& id : ids) ASSERT_TRUE(tasks_->CompleteTask({0, id, 0, "", "127.0.0.1", 1}).ok());
  tasks_->DoCheck();
  EXPECT_TRUE(tasks_->GetTask(100).empty());
  ASSERT_TRUE(dispatcher_->taskUpdate(dispatcher_->updateDispatchCheckPoint()).has_value());
  const auto item = LastUpdateItem("m1");
  EXPECT_EQ(item["finishedCount"], 8);
  EXPECT_EQ(item["failedCount"], 0);
  EXPECT_EQ(item["totalBytes"], 8);
  EXPECT_EQ(item["dispatchDone"], true);
}

INSTANTIATE_TEST_SUITE_P(
    EveryWay, LostRecordTest,
    ::testing::Values(
        RecordLoss{"DroppedAndListedAgain",
                   [](fakes::FakeMaster& master, AgentGenerator& generator) {
                     const auto m1 = master.Migrations();
                     auto other = m1.at(0);
                     other["taskId"] = "other";
                     master.SetMigrations({other});
                     ASSERT_TRUE(generator.updateDispatchTasks().has_value());
                     master.SetMigrations(m1);
                     ASSERT_TRUE(generator.updateDispatchTasks().has_value());
                   }},
        RecordLoss{"NoTasksThenListedAgain",
                   [](fakes::FakeMaster& master, AgentGenerator& generator) {
                     master.QueueAnswer(fakes::MasterAction::kListTask,
                                        fakes::ScriptedAnswer::Status(3, "no task"));
                     ASSERT_TRUE(generator.updateDispatchTasks().has_value());
                     ASSERT_TRUE(generator.RecordsOnGenerationThread().empty());
                     ASSERT_TRUE(generator.updateDispatchTasks().has_value());
                   }}),
    [](const ::testing::TestParamInfo<RecordLoss>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace agent
