/*
 * Tests time-based rotation of the TimeFileLogWriter for both variants. Each writer is made
 * through a factory taking a path, a unit string, a backup count and a ManualClock. OpenOver seeds
 * the target file with "old" and a chosen modification time, so a test can see whether
 * construction already rotates it. The worker aligns periods to clock boundaries and names backups
 * compactly, while the agent rotates one interval after its last rotation and uses dashed names.
 * FlushAll between Log calls makes each record get written before the clock is moved on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "logging/logengine/flush.h"
#include "test_support.h"
#include "writer_support.h"

namespace {

using logtest::At;
using logtest::Log;
using logtest::ReadFile;

// A writer on `name` in `dir` whose file already holds "old" from `modified`.
std::shared_ptr<logengine::TimeFileLogWriter> OpenOver(logtest::WriterFactory factory,
                                                      const logtest::TempDir& dir,
                                                      const std::string& name,
                                                      logtest::TimePoint modified,
                                                      std::string_view when,
                                                      const logtest::ManualClock& clock) {
  // The modification time is set after the write, since writing would reset it.
  logtest::WriteFile(dir.File(name), "old\n");
  logtest::SetModified(dir.File(name), modified);
  auto writer = factory(dir.File(name), when, 0, clock);
  if (writer) writer->SetFormat("%M");
  return writer;
}

// A file last modified at 12:50 and opened at 13:20 belongs to an earlier hour, so it is renamed
// to .2024050312 at creation. b at 13:59:59 stays in the 13 o'clock period, and c at 14:00:00
// moves a and b into .2024050313.
TEST(LogRotation, WorkerRotatesAtCreationAndOnTheFullHour) {
  logtest::TempDir dir;
  logtest::ManualClock clock(At(2024, 5, 3, 13, 20, 0));
  auto writer = OpenOver(logtest::kWorkerWriter, dir, "worker.log", At(2024, 5, 3, 12, 50, 0), "H", clock);
  ASSERT_TRUE(writer);
  EXPECT_EQ(ReadFile(dir.File("worker.log.2024050312")), "old\n");

  Log(*writer, "a");
  clock.Set(At(2024, 5, 3, 13, 59, 59));
  Log(*writer, "b");
  ASSERT_TRUE(logengine::FlushAll());
  clock.Set(At(2024, 5, 3, 14, 0, 0));
  Log(*writer, "c");
  writer->Close();

  EXPECT_EQ(ReadFile(dir.File("worker.log.2024050313")), "a\nb\n");
  EXPECT_EQ(ReadFile(dir.File("worker.log")), "c\n");
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"worker.log", "worker.log.2024050312",
                                                    "worker.log.2024050313"}));
}

// A file modified at 12:10 is over an hour old at 13:20 and is rotated at once. One modified at
// 12:50 is kept, and its "old" ends up in the next backup. Either way the next rotation comes at
// 14:20, an hour after creation: a at 14:19:59 stays and b at 14:20:30 rotates. The following
// rotation is due at 15:20:30, so c stays and d rotates.
TEST(LogRotation, AgentRotatesOneHourAfterItsLastRotation) {
  struct Case {
    int modified_minute;
    bool rotated_at_creation;
  };
  for (const Case c : {Case{10, true}, Case{50, false}}) {
    SCOPED_TRACE(c.modified_minute);
    logtest::TempDir dir;
    logtest::ManualClock clock(At(2024, 5, 3, 13, 20, 0));
    auto writer = OpenOver(logtest::kAgentWriter, dir, "agent.log",
                           At(2024, 5, 3, 12, c.modified_minute, 0), "H", clock);
    ASSERT_TRUE(writer);
    EXPECT_EQ(std::filesystem::exists(dir.File("agent.log.2024-05-03_12")), c.rotated_at_creation);

    clock.Set(At(2024, 5, 3, 14, 19, 59));
    Log(*writer, "a");
    ASSERT_TRUE(logengine::FlushAll());
    clock.Set(At(2024, 5, 3, 14, 20, 30));
    Log(*writer, "b");
    ASSERT_TRUE(logengine::FlushAll());
    clock.Set(At(2024, 5, 3, 15, 20, 29));
    Log(*writer, "c");
    ASSERT_TRUE(logengine::FlushAll());
    clock.Set(At(2024, 5, 3, 15, 20, 30));
    Log(*writer, "d");
    writer->Close();

    EXPECT_EQ(ReadFile(dir.File("agent.log.2024-05-03_13")),
              c.rotated_at_creation ? "a\n" : "old\na\n");
    EXPECT_EQ(ReadFile(dir.File("agent.log.2024-05-03_14")), "b\nc\n");
    EXPECT_EQ(ReadFile(dir.File("agent.log")), "d\n");
  }
}

TEST(LogRotation, BackupNamesPerVariantAndUnit) {
  struct Case {
    logtest::WriterFactory factory;
    const char* name;
    const char* when;
    logtest::TimePoint modified;
    const char* backup;
  };
  // Each modified time falls in a period before the 13:20 opening: may2 a day earlier, minute an
  // earlier minute, hour an earlier hour. So every case renames the seeded file at creation.
  const auto may2 = At(2024, 5, 2, 12, 0, 0);
  const auto minute = At(2024, 5, 3, 13, 5, 9);
  const auto hour = At(2024, 5, 3, 12, 10, 0);
  // In the worker, "D", "midnight", the unknown "X" and "NEXTHOUR" all give a daily backup name,
  // "M" gives minutes and "h" an hourly compact name. The agent accepts unit names in either case.
  const Case cases[] = {
      {logtest::kWorkerWriter, "worker.log", "D", may2, "worker.log.2024-05-02"},
      {logtest::kWorkerWriter, "worker.log", "midnight", may2, "worker.log.2024-05-02"},
      {logtest::kWorkerWriter, "worker.log", "X", may2, "worker.log.2024-05-02"},
      {logtest::kWorkerWriter, "worker.log", "NEXTHOUR", may2, "worker.log.2024-05-02"},
      {logtest::kWorkerWriter, "worker.log", "M", minute, "worker.log.2024-05-03_13-05"},
      {logtest::kWorkerWriter, "worker.log.wf", "h", hour, "worker.log.wf.2024050312"},
      {logtest::kAgentWriter, "agent.log", "D", may2, "agent.log.2024-05-02"},
      {logtest::kAgentWriter, "agent.log", "MIDNIGHT", may2, "agent.log.2024-05-02"},
      {logtest::kAgentWriter, "agent.log", "nexthour", hour, "agent.log.2024-05-03_12"},
      {logtest::kAgentWriter, "agent.log", "m", minute, "agent.log.2024-05-03_13-05"},
      {logtest::kAgentWriter, "agent.wf.log", "h", hour, "agent.wf.log.2024-05-03_12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.when);
    logtest::TempDir dir;
    logtest::ManualClock clock(At(2024, 5, 3, 13, 20, 0));
    auto writer = OpenOver(c.factory, dir, c.name, c.modified, c.when, clock);
    ASSERT_TRUE(writer);
    std::vector<std::string> expected{c.backup, c.name};
    std::ranges::sort(expected);
    EXPECT_EQ(dir.Names(), expected);
  }
}

// The agent factory returns null for "X", prints the reason on stderr and creates no file.
TEST(LogRotation, AgentRefusesUnknownUnits) {
  logtest::TempDir dir;
  logtest::ManualClock clock(At(2024, 5, 3, 13, 20, 0));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(logtest::kAgentWriter(dir.File("agent.log"), "X", 0, clock));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "NewTimeFileLogWriter(\"" + dir.File("agent.log") + "\"): invalid value of when:X \n");
  EXPECT_TRUE(dir.Names().empty());
}

// Neither variant replaces a backup that exists already (a local hour that repeats would
// otherwise destroy an earlier period's log): the current file keeps growing.
TEST(LogRotation, ExistingBackupIsLeftUntouched) {
  struct Case {
    logtest::WriterFactory factory;
    const char* name;
    logtest::TimePoint rotation;
    const char* backup;
  };
  const Case cases[] = {
      {logtest::kWorkerWriter, "worker.log", At(2024, 5, 3, 14, 0, 0), "worker.log.2024050313"},
      {logtest::kAgentWriter, "agent.log", At(2024, 5, 3, 14, 20, 0), "agent.log.2024-05-03_13"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logtest::TempDir dir;
    logtest::ManualClock clock(At(2024, 5, 3, 13, 20, 0));
    auto writer = c.factory(dir.File(c.name), "H", 0, clock);
    ASSERT_TRUE(writer);
    writer->SetFormat("%M");
    Log(*writer, "a");
    ASSERT_TRUE(logengine::FlushAll());
    logtest::WriteFile(dir.File(c.backup), "earlier\n");
    // Rotation is due at the worker's hour boundary (14:00) or an hour after the agent's creation
    // (14:20). Because the backup name is already taken by "earlier", b is appended to the current
    // file.
    clock.Set(c.rotation);
    Log(*writer, "b");
    writer->Close();
    EXPECT_EQ(ReadFile(dir.File(c.backup)), "earlier\n");
    EXPECT_EQ(ReadFile(dir.File(c.name)), "a\nb\n");
  }
}

// No current file exists, so creation makes no new backup and only pruning acts. Names of the
// other variant's form, daily names, the .wf file and the .gz file do not match the writer's own
// pattern and are never touched.
TEST(LogRotation, PruningKeepsBackupCountOfTheWritersOwnPattern) {
  struct Case {
    logtest::WriterFactory factory;
    const char* name;
    std::vector<std::string> backups;  // oldest first
    std::vector<std::string> others;
  };
  const Case cases[] = {
      {logtest::kWorkerWriter, "worker.log",
       {"worker.log.2024050301", "worker.log.2024050302", "worker.log.2024050303",
        "worker.log.2024050304", "worker.log.2024050305"},
       {"worker.log.wf.2024050300", "worker.log.20240503", "worker.log.2024050300.gz"}},
      {logtest::kAgentWriter, "agent.log",
       {"agent.log.2024-05-03_01", "agent.log.2024-05-03_02", "agent.log.2024-05-03_03",
        "agent.log.2024-05-03_04", "agent.log.2024-05-03_05"},
       {"agent.wf.log.2024-05-03_00", "agent.log.2024-05-03", "agent.log.2024050300"}},
  };
  for (const Case& c : cases) {
    for (const int backupCount : {3, 0, -1}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(backupCount));
      logtest::TempDir dir;
      for (const auto& name : c.backups) logtest::WriteFile(dir.File(name), "");
      for (const auto& name : c.others) logtest::WriteFile(dir.File(name), "");
      logtest::ManualClock clock(At(2024, 5, 3, 13, 20, 0));
      ASSERT_TRUE(c.factory(dir.File(c.name), "H", backupCount, clock));

      std::vector<std::string> expected = c.others;
      expected.push_back(c.name);
      // With five matching backups and a count of 3, the two oldest (01 and 02) are removed. A
      // count of 0 or -1 removes none.
      const std::size_t deleted = backupCount == 3 ? 2 : 0;
      expected.insert(expected.end(), c.backups.begin() + deleted, c.backups.end());
      std::ranges::sort(expected);
      EXPECT_EQ(dir.Names(), expected);
    }
  }
}

// A rotation that fails leaves the writer appending to the file it has, reported once.
TEST(LogRotation, FailedRenameKeepsWritingToTheCurrentFile) {
  logtest::TempDir dir;
  // Long enough that the backup's name exceeds what the file system allows.
  const std::string name(250, 'w');
  logtest::ManualClock clock(At(2024, 5, 3, 13, 20, 0));
  auto writer = logtest::kWorkerWriter(dir.File(name), "H", 0, clock);
  ASSERT_TRUE(writer);
  writer->SetFormat("%M");
  Log(*writer, "a");
  ASSERT_TRUE(logengine::FlushAll());

  // The hour boundary is reached, the rename fails and the writer keeps its open file, so b and c
  // both follow a.
  clock.Set(At(2024, 5, 3, 14, 0, 0));
  testing::internal::CaptureStderr();
  Log(*writer, "b");
  Log(*writer, "c");
  writer->Close();
  const std::string errors = testing::internal::GetCapturedStderr();

  EXPECT_EQ(ReadFile(dir.File(name)), "a\nb\nc\n");
  EXPECT_EQ(errors.find("FileLogWriter(\"" + dir.File(name) + "\"): Rotate: rename"), 0u) << errors;
  // Searching again past the first "Rotate:" shows the failure is reported only once, even though
  // c is logged after it.
  EXPECT_EQ(errors.find("Rotate:", errors.find("Rotate:") + 1), std::string::npos) << errors;
}

// The directory is removed before the 14:20 rotation is due, so reopening fails with an "open"
// error. Once the directory exists again, the next record retries the rotation and lands in a
// fresh file that holds only "back".
TEST(LogRotation, FailedRotationIsRetriedBeforeTheNextRecord) {
  logtest::TempDir dir;
  const std::string sub = dir.File("logs");
  std::filesystem::create_directory(sub);
  logtest::ManualClock clock(At(2024, 5, 3, 13, 20, 0));
  auto writer = logtest::kAgentWriter(sub + "/agent.log", "H", 0, clock);
  ASSERT_TRUE(writer);
  writer->SetFormat("%M");

  std::filesystem::remove_all(sub);
  clock.Set(At(2024, 5, 3, 14, 20, 0));
  testing::internal::CaptureStderr();
  Log(*writer, "while the directory is gone");
  ASSERT_TRUE(logengine::FlushAll());
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("NewTimeFileLogWriter(\"" + sub + "/agent.log\"): open"), std::string::npos)
      << errors;

  std::filesystem::create_directory(sub);
  Log(*writer, "back");
  writer->Close();
  EXPECT_EQ(ReadFile(sub + "/agent.log"), "back\n");
}

}  // namespace
