/*
 * Tests the setup layer: level-name parsing, log path building, the worker's strftime, and the
 * Init and create functions that give each variant its filters and files. Levels reduces a
 * logger's filters to a map of names and levels for comparison. The Init functions set up
 * process-wide loggers and refuse a second call. The agent test also changes the global LogFormat
 * and sets it again at its end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "logging/agentlog/log.h"
#include "logging/logengine/flush.h"
#include "logging/logengine/setup.h"
#include "logging/workerlog/log.h"
#include "logging/workerlog/strftime.h"
#include "test_support.h"

namespace {

using logtest::At;
using logtest::ReadFile;

// The filter names of a logger with their levels.
template <class LoggerType>
std::map<std::string, logengine::LevelType> Levels(const LoggerType& logger) {
  std::map<std::string, logengine::LevelType> levels;
  for (const auto& [name, filter] : logger.filters()) levels[name] = filter.Level;
  return levels;
}

// Level names match in any case. Any other text, including "warn", "fine" and the empty string,
// gives INFO.
TEST(LogSetup, LevelNames) {
  const std::pair<const char*, logengine::LevelType> cases[] = {
      {"warning", logengine::WARNING}, {"Warning", logengine::WARNING},
      {"debug", logengine::DEBUG},     {"TRACE", logengine::TRACE},
      {"error", logengine::ERROR},     {"CRITICAL", logengine::CRITICAL},
      {"warn", logengine::INFO},       {"info", logengine::INFO},
      {"fine", logengine::INFO},       {"", logengine::INFO},
  };
  for (const auto& [text, level] : cases) EXPECT_EQ(logengine::stringToLevel(text), level) << text;
}

// filenameGen joins the directory, name and suffix and normalises the directory. Doubled slashes,
// "." and "x/.." disappear, and a trailing slash is optional.
TEST(LogSetup, FileNamesAreCleaned) {
  EXPECT_EQ(logengine::filenameGen("agent", "/var/log/mig/", ".wf.log"), "/var/log/mig/agent.wf.log");
  EXPECT_EQ(logengine::filenameGen("worker", "/var/log//mig/./x/..", ".log.wf"),
            "/var/log/mig/worker.log.wf");
  EXPECT_EQ(logengine::filenameGen("worker", "logs", ".log"), "logs/worker.log");
}

TEST(WorkerStrftime, CodesAndOtherText) {
  const auto t = At(2024, 5, 3, 13, 5, 9);
  EXPECT_EQ(workerlog::strftime::Format("%Y-%m-%d_%H-%M", t), "2024-05-03_13-05");
  EXPECT_EQ(workerlog::strftime::Format("%Q%Y", t), "%Q2024");
  EXPECT_EQ(workerlog::strftime::Format("log.%Y%m%d%H", t), "log.2024050313");
  EXPECT_EQ(workerlog::strftime::Format("%Y %y %m %B %b %d %A %a %H %I %M %S %p %Z %z", t),
            "2024 24 05 May May 03 Friday Fri 13 01 05 09 PM CST +0800");
  EXPECT_EQ(workerlog::strftime::Format("%I %p", At(2024, 5, 3, 0, 0, 0)), "12 AM");
}

// With a plain file in place of a directory, Init fails with an error naming the writer's path;
// stderr is captured only to keep the output quiet. With a nested directory, the directory is
// created and the fourth argument true adds a "stdout" filter next to "log_wf". A third Init fails
// with "Initialized Already" whatever its arguments.
TEST(LogSetup, WorkerInitCreatesItsTwoFiles) {
  logtest::TempDir dir;
  // A log path that is a plain file: nothing is created and the first writer fails.
  logtest::WriteFile(dir.File("plain"), "");
  testing::internal::CaptureStderr();
  auto failed = workerlog::log::Init("worker", "debug", dir.File("plain"), false, "H", 3);
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(),
            "error in logcore.NewTimeFileLogWriter(" + dir.File("plain") + "/worker.log)");

  const std::string logs = dir.File("nested/logs") + "/";
  ASSERT_TRUE(workerlog::log::Init("worker", "debug", logs, true, "h", 3));
  using Levels_t = std::map<std::string, logengine::LevelType>;
  EXPECT_EQ(Levels(workerlog::log::Logger), (Levels_t{{"log_wf", logengine::DEBUG},
                                                      {"stdout", logengine::DEBUG}}));
  EXPECT_EQ(Levels(workerlog::log::AccessLogger), (Levels_t{{"log", logengine::INFO}}));

  workerlog::log::Logger.Debug("main line %d", 1);
  workerlog::log::AccessLogger.Info("request_id=%s", "r1");
  ASSERT_TRUE(logengine::FlushAll());
  EXPECT_EQ(logtest::TempDir::NamesOf(logs), (std::vector<std::string>{"worker.log", "worker.log.wf"}));
  const std::string main = ReadFile(logs + "worker.log.wf");
  const std::string access = ReadFile(logs + "worker.log");
  // The main log tags debug lines "[DEBG]" and shows a source position. Access lines open with
  // "[NOTICE] " and then the year.
  EXPECT_NE(main.find("] [DEBG] (setup_test.cc:"), std::string::npos) << main;
  EXPECT_TRUE(main.ends_with(") main line 1\n")) << main;
  EXPECT_TRUE(access.starts_with("[NOTICE] 20")) << access;
  EXPECT_TRUE(access.ends_with(" request_id=r1\n")) << access;

  auto again = workerlog::log::Init("worker", "debug", logs, false, "H", 3);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "Initialized Already");
}

TEST(LogSetup, AgentCreateRefusesBadUnitsAndPaths) {
  logtest::TempDir dir;
  // The unit is checked before any path is touched, so "X" fails and the directory is never made.
  auto refused = agentlog::log::create("agent", "info", dir.File("never"), false, "X", 3);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "invalid value of when: X");
  EXPECT_FALSE(std::filesystem::exists(dir.File("never")));

  logtest::WriteFile(dir.File("plain"), "");
  testing::internal::CaptureStderr();
  auto blocked = agentlog::log::create("agent", "info", dir.File("plain"), false, "H", 3);
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().Message(),
            "error in logcore.NewTimeFileLogWriter(" + dir.File("plain") + "/agent.log)");
}

// CRITICAL is above every log call: agent.log stays empty while agent.wf.log still gets
// the warnings and errors.
TEST(LogSetup, AgentWarningFileTakesWarningsWhateverTheLevel) {
  logtest::TempDir dir;
  // CRITICAL is passed as the level for the main file.
  auto logger = agentlog::log::create("agent", "CRITICAL", dir.path().string(), false, "H", 3);
  ASSERT_TRUE(logger);
  logger->Info("not written");
  logger->Warn("slow %s", "down");
  logger->Error("failed %d", 2);
  ASSERT_TRUE(logengine::FlushAll());
  EXPECT_EQ(ReadFile(dir.File("agent.log")), "");
  const std::string warnings = ReadFile(dir.File("agent.wf.log"));
  EXPECT_NE(warnings.find("[WARN] (" ), std::string::npos) << warnings;
  EXPECT_TRUE(warnings.ends_with(") failed 2\n")) << warnings;
}

TEST(LogSetup, AgentInitCreatesItsTwoFiles) {
  // LogFormat is global and is set before Init so the new writers use it.
  agentlog::logcore::LogFormat = "[%t %d] [%L] %M";
  logtest::TempDir dir;
  // A failed Init with the unit "bad" leaves Logger without filters. A later successful call gives
  // "log" at INFO and "log_wf" at WARNING, so Debug is dropped and Warn reaches both files.
  ASSERT_FALSE(agentlog::log::Init("agent", "info", dir.path().string(), false, "bad", 3));
  EXPECT_TRUE(agentlog::log::Logger.filters().empty());

  ASSERT_TRUE(agentlog::log::Init("agent", "info", dir.path().string(), false, "H", 3));
  using Levels_t = std::map<std::string, logengine::LevelType>;
  EXPECT_EQ(Levels(agentlog::log::Logger),
            (Levels_t{{"log", logengine::INFO}, {"log_wf", logengine::WARNING}}));
  agentlog::log::Logger.Debug("below the level");
  agentlog::log::Logger.Info("agent start success");
  agentlog::log::Logger.Warn("retry %d", 3);
  ASSERT_TRUE(logengine::FlushAll());

  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"agent.log", "agent.wf.log"}));
  const auto main = ReadFile(dir.File("agent.log"));
  const auto warnings = ReadFile(dir.File("agent.wf.log"));
  // Each line opens with "[hh:mm mm/dd/yy] ".
  const auto tails = [](const std::string& text) {
    std::vector<std::string> tails;
    // The prefix "[hh:mm mm/dd/yy] " is 1 + 5 + 1 + 8 + 1 + 1 = 17 characters.
    for (const auto& line : logtest::Lines(text)) tails.push_back(line.substr(17));
    return tails;
  };
  EXPECT_EQ(tails(main), (std::vector<std::string>{"[INFO] agent start success", "[WARN] retry 3"}));
  EXPECT_EQ(tails(warnings), (std::vector<std::string>{"[WARN] retry 3"}));

  auto again = agentlog::log::Init("agent", "info", dir.path().string(), false, "H", 3);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "Initialized Already");
  // Sets LogFormat to "[%D %T] [%L] (%S) %M" for the tests that run after this one.
  agentlog::logcore::LogFormat = "[%D %T] [%L] (%S) %M";
}

}  // namespace
