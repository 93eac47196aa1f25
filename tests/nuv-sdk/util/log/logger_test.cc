/*
 * Tests the logger: its output handler and level threshold, the default record layout, file names
 * under each rotation strategy, appending to existing files, size-based rotation, and the
 * size-text helpers. FileLogger points a logger at a temporary directory and at a clock that reads
 * `now_`, so tests can move time and predict file names. The last test drives the package-level
 * log calls through the default logger and switches it off again afterwards.
 */
#include "nuv-sdk/util/log/logger.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "nuv-sdk/util/log/file_output.h"
#include "nuv-sdk/util/log/log.h"
#include "tests/fakes/temp_dir/temp_dir.h"

namespace nuv::log {
namespace {

using std::chrono::system_clock;

// A local wall-clock instant, so file names and layouts do not depend on the zone.
system_clock::time_point LocalInstant(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  // mktime counts years from 1900 and months from 0.
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // -1 lets mktime decide whether daylight saving applies, so the instant is read as local wall
  // time.
  tm.tm_isdst = -1;
  return system_clock::from_time_t(std::mktime(&tm));
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A set makes the comparison independent of directory order.
std::set<std::string> FileNames(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

class LoggerTest : public ::testing::Test {
 protected:
  // A file logger in the temporary directory whose clock reads `now_`.
  std::unique_ptr<Logger> FileLogger(RotateStrategy type, int64_t size = 0) {
    auto logger = NewLogger();
    logger->SetHandler(FILE);
    logger->SetLogDir(dir_.path().string());
    logger->SetRotate(type, size);
    // The lambda reads `now_` on every call, so tests can move time after the logger is built.
    logger->SetClock([this] { return now_; });
    return logger;
  }

  fakes::TempDir dir_;
  // The 42 microseconds show up as ".000042" in the default layout.
  system_clock::time_point now_ = LocalInstant(2026, 3, 7, 10, 59, 30) + std::chrono::microseconds(42);
};

TEST_F(LoggerTest, WritesNothingWithoutOutputOrBelowTheThreshold) {
  auto silent = FileLogger(ROTATE_NONE);
  // With handler NONE even FATAL is disabled and no file is created.
  silent->SetHandler(NONE);
  EXPECT_FALSE(silent->Enabled(FATAL));
  silent->Log(FATAL, std::source_location::current(), "never\n");
  silent->Flush();
  EXPECT_TRUE(FileNames(dir_.path()).empty());

  auto logger = FileLogger(ROTATE_NONE);
  logger->SetLevelThreshold(WARN);
  // With only "msg" in the format, the file holds the bare messages.
  logger->SetLogFormat({"msg"});
  logger->Log(INFO, std::source_location::current(), "dropped\n");
  logger->Log(WARN, std::source_location::current(), "kept\n");
  logger->Flush();
  EXPECT_EQ(ReadFile(dir_.path() / "default.log"), "kept\n");
}

TEST_F(LoggerTest, DefaultLayoutShowsLevelTimeSiteAndMessage) {
  auto logger = FileLogger(ROTATE_NONE);
  const auto site = std::source_location::current();
  logger->Log(INFO, site, "hello world\n");
  // The new format applies to later records only; the unknown field is dropped, the time loses its
  // microseconds, and this record shows neither message nor newline.
  logger->SetLogFormat({"time", "unknown", "level"});
  logger->Log(ERROR, site, "not shown\n");
  logger->Flush();
  EXPECT_EQ(ReadFile(dir_.path() / "default.log"),
            "[INFO] 2026-03-07 10:59:30.000042 logger_test.cc:" + std::to_string(site.line()) +
                ":TestBody: hello world\n" + "2026-03-07 10:59:30 [ERROR]");
}

// Records at 10:59:30 and 11:00:30 cross an hour, so only the hour and minute strategies switch
// files.
TEST_F(LoggerTest, TimeStrategiesNameTheFileAfterTheRecordsTime) {
  const struct {
    RotateStrategy type;
    const char* before;
    const char* after;  // a minute later, in the next hour
  } cases[] = {
      {ROTATE_NONE, "default.log", "default.log"},
      {ROTATE_DAY, "2026-03-07.log", "2026-03-07.log"},
      {ROTATE_HOUR, "2026-03-07_10.log", "2026-03-07_11.log"},
      {ROTATE_MINUTE, "2026-03-07_10-59.log", "2026-03-07_11-00.log"},
      {9, "2026-03-07_10.log", "2026-03-07_11.log"},  // unknown strategies rotate hourly
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    fakes::TempDir dir;
    auto logger = FileLogger(c.type);
    logger->SetLogDir(dir.path().string());
    logger->SetLogFormat({"msg"});
    now_ = LocalInstant(2026, 3, 7, 10, 59, 30);
    logger->Log(INFO, std::source_location::current(), "one\n");
    now_ += std::chrono::minutes(1);
    logger->Log(INFO, std::source_location::current(), "two\n");
    logger->Flush();
    // Equal names mean both records share one file; otherwise only the second record lands in the
    // new file.
    if (std::string(c.before) == c.after) {
      EXPECT_EQ(FileNames(dir.path()), std::set<std::string>{c.before});
      EXPECT_EQ(ReadFile(dir.path() / c.before), "one\ntwo\n");
    } else {
      EXPECT_EQ(FileNames(dir.path()), (std::set<std::string>{c.before, c.after}));
      EXPECT_EQ(ReadFile(dir.path() / c.after), "two\n");
    }
  }
}

TEST_F(LoggerTest, AnExistingFileIsAppendedTo) {
  // A file already named for the current hour is appended to, not truncated.
  std::ofstream(dir_.path() / "2026-03-07_10.log") << "earlier\n";
  auto logger = FileLogger(ROTATE_HOUR);
  logger->SetLogFormat({"msg"});
  logger->Log(INFO, std::source_location::current(), "appended\n");
  logger->Flush();
  EXPECT_EQ(ReadFile(dir_.path() / "2026-03-07_10.log"), "earlier\nappended\n");
}

TEST_F(LoggerTest, SizeRotationMovesToTheNextNumberWhenARecordDoesNotFit) {
  auto logger = FileLogger(ROTATE_SIZE, 100);
  logger->SetLogFormat({"msg"});
  // 59 bytes plus a newline is 60; two such records would be 120 > 100, so each record opens the
  // next numbered file.
  const std::string record(59, 'x');
  for (int i = 0; i < 3; ++i) logger->Log(INFO, std::source_location::current(), record + "\n");
  logger->Flush();
  EXPECT_EQ(FileNames(dir_.path()),
            (std::set<std::string>{"rotating-100B.0.log", "rotating-100B.1.log", "rotating-100B.2.log"}));
  // "100B" in the name is the size text of the limit.
  EXPECT_EQ(ReadFile(dir_.path() / "rotating-100B.2.log"), record + "\n");

  // A later logger takes the first file with room.
  auto next = FileLogger(ROTATE_SIZE, 100);
  next->SetLogFormat({"msg"});
  next->Log(INFO, std::source_location::current(), "short\n");
  next->Flush();
  // The .0 file holds 60 bytes, and 60 + 6 for "short\n" = 66 ≤ 100, so the new logger writes
  // there.
  EXPECT_EQ(ReadFile(dir_.path() / "rotating-100B.0.log"), record + "\nshort\n");
}

TEST(LogFileNames, SizeTextsAndNextNames) {
  // Negative sizes print as plain numbers and sizes below 1024 use "B"; each step divides by 1024
  // and truncates, so 1048575 gives "1023kB". From 1024 GB upward the text is "SUPER-LARGE".
  const std::pair<int64_t, const char*> sizes[] = {
      {-5, "-5"},          {0, "0B"},           {1023, "1023B"},      {1024, "1kB"},
      {1048575, "1023kB"}, {1048576, "1MB"},    {1073741824, "1GB"},  {1099511627775, "1023GB"},
      {1099511627776, "SUPER-LARGE"},
  };
  for (const auto& [size, text] : sizes) EXPECT_EQ(getSizeString(size), text) << size;
  // The number before ".log" is incremented as a number, so 9 becomes 10.
  EXPECT_EQ(nextRotateName("rotating-1GB.0.log"), "rotating-1GB.1.log");
  EXPECT_EQ(nextRotateName("rotating-1GB.9.log"), "rotating-1GB.10.log");
}

TEST(LogCalls, ValuesAreJoinedAndFormatsFilledOnTheDefaultLogger) {
  fakes::TempDir dir;
  Logger& logger = DefaultLogger();
  EXPECT_FALSE(logger.Enabled(FATAL));  // as the system leaves it
  logger.SetLogDir(dir.path().string());
  logger.SetLogFormat({"level", "msg"});
  logger.SetRotate(ROTATE_NONE, 0);
  logger.SetHandler(FILE);
  // Warn does not fill "%v"; it joins the format and each value with spaces.
  Warn("upload part fail,err:%v", platform::Error("boom"), 7);
  // Fatal only writes a record here, since the test goes on running.
  Fatal("still running");
  Debugf("upload part %d success, etag: %s", 3, "e3");
  // A record that already ends in a newline gets no second one.
  Infof("line %s\n", "kept");
  logger.Flush();
  // The default logger is shared, so it is set back to no output for later tests.
  logger.SetHandler(NONE);
  EXPECT_EQ(ReadFile(dir.path() / "default.log"),
            "[WARN] upload part fail,err:%v boom 7\n"
            "[FATAL] still running\n"
            "[DEBUG] upload part 3 success, etag: e3\n"
            "[INFO] line kept\n");
}

}  // namespace
}  // namespace nuv::log
