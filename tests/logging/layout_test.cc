#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "logging/agentlog/logcore.h"
#include "logging/workerlog/logcore.h"
#include "test_support.h"

namespace {

using namespace std::string_literals;
using logengine::LogRecord;
using logtest::At;

LogRecord Record(logengine::LevelType level, logtest::TimePoint created) {
  return LogRecord{level, created, "main.cc:212", "message", std::nullopt};
}

struct LayoutCase {
  const char* variant;
  const char* layout;
  int millisecond;
  const char* line;
};

std::string Format(const LayoutCase& c, const LogRecord& record) {
  return std::string(c.variant) == "worker" ? workerlog::logcore::Engine::FormatLogRecord(c.layout, &record)
                                            : agentlog::logcore::Engine::FormatLogRecord(c.layout, &record);
}

TEST(LogLayout, CodesOfBothVariants) {
  const LayoutCase cases[] = {
      {"worker", "[%D %T] [%L] (%S) %M", 57, "[2024-05-03 14:03:05.57] [INFO] (main.cc:212) message\n"},
      {"worker", "[NOTICE] %D %t %M", 57, "[NOTICE] 2024-05-03 14:03:05 message\n"},
      {"worker", "%d|%t", 0, "05/03/24|14:03:05\n"},
      // Milliseconds print without leading zeros.
      {"worker", "%T", 5, "14:03:05.5\n"},
      {"worker", "%T", 0, "14:03:05.0\n"},
      {"worker", "%T", 500, "14:03:05.500\n"},
      {"worker", "a%Pb", 0, "ab\n"},
      {"agent", "[%t %d] [%L] %M", 57, "[14:03 05/03/24] [INFO] message\n"},
      {"agent", "[%D %T] [%L] (%S) %M", 57, "[2024/05/03 14:03:05 CST] [INFO] (main.cc:212) message\n"},
      // A doubled or trailing percent sign adds nothing; a character after "%" that is no
      // code is dropped and the rest of its piece stays.
      {"agent", "100%%-done%", 0, "100done\n"},
      {"worker", "[%Qx]", 0, "[x]\n"},
      {"worker", "plain", 0, "plain\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.variant) + " " + c.layout);
    EXPECT_EQ(Format(c, Record(logengine::INFO, At(2024, 5, 3, 14, 3, 5, c.millisecond))), c.line);
  }
}

TEST(LogLayout, ALineFeedOrCarriageReturnInTheMessageCannotBreakTheLine) {
  // An object name from outside may hold any byte; the record must stay one line, and every
  // other byte (a backslash, NUL, invalid UTF-8) is written as it came.
  LogRecord record = Record(logengine::WARNING, At(2024, 5, 3, 14, 3, 5));
  record.Message = "put a\r\nb\n\\n\xff"s + '\0' + "c failed";
  EXPECT_EQ(workerlog::logcore::Engine::FormatLogRecord("[%L] %M", &record),
            "[WARN] put a\\r\\nb\\n\\n\xff"s + '\0' + "c failed\n");
  EXPECT_EQ(agentlog::logcore::Engine::FormatLogRecord("%M|%M", &record),
            "put a\\r\\nb\\n\\n\xff"s + '\0' + "c failed|put a\\r\\nb\\n\\n\xff"s + '\0' + "c failed\n");
}

TEST(LogLayout, ProcessIdAndLevelNames) {
  const LogRecord record = Record(logengine::WARNING, At(2024, 5, 3, 14, 3, 5));
  EXPECT_EQ(agentlog::logcore::Engine::FormatLogRecord("%P %L", &record),
            std::to_string(::getpid()) + " WARN\n");
  EXPECT_EQ(logengine::String(static_cast<logengine::LevelType>(8)), "UNKNOWN");
  EXPECT_EQ(logengine::String(logengine::ERROR), "EROR");
}

TEST(LogLayout, EmptyLayoutAndNoRecord) {
  const LogRecord record = Record(logengine::INFO, At(2024, 5, 3, 14, 3, 5));
  EXPECT_EQ(workerlog::logcore::Engine::FormatLogRecord("", &record), "");
  EXPECT_EQ(agentlog::logcore::Engine::FormatLogRecord("%M", nullptr), "<nil>");
}

// The date texts are cached per millisecond (worker) or second (agent); a record of the
// next unit must not reuse the previous one's texts.
TEST(LogLayout, CachedDateTextsFollowTheRecordTime) {
  const auto base = At(2024, 5, 3, 23, 59, 59, 999);
  const LogRecord first = Record(logengine::INFO, base);
  const LogRecord next = Record(logengine::INFO, base + std::chrono::milliseconds(1));
  EXPECT_EQ(workerlog::logcore::Engine::FormatLogRecord("%D %T", &first), "2024-05-03 23:59:59.999\n");
  EXPECT_EQ(workerlog::logcore::Engine::FormatLogRecord("%D %T", &next), "2024-05-04 00:00:00.0\n");
  EXPECT_EQ(agentlog::logcore::Engine::FormatLogRecord("%D %t", &first), "2024/05/03 23:59\n");
  EXPECT_EQ(agentlog::logcore::Engine::FormatLogRecord("%D %t", &next), "2024/05/04 00:00\n");
}

}  // namespace
