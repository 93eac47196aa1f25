/*
 * Tests the agent logger's JSON record mode. It covers the tag rule of GetMsgAndTag, field order
 * and escaping, the time zone offset, an unknown source position, and the files written by
 * log::create. The fixture sets the global LogFormat to "JSON" and the program name, captures
 * records at DEBUG, and restores the text layout on teardown. Because LogFormat and TZ are
 * process-wide, each test must leave them as it found them.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "logging/agentlog/identity.h"
#include "logging/agentlog/json_record.h"
#include "logging/agentlog/log.h"
#include "logging/agentlog/logcore.h"
#include "logging/logengine/flush.h"
#include "test_support.h"

namespace {

using logtest::At;

// When the argument count equals the number of conversions, the arguments are formatted and there
// is no tag. With exactly one extra argument, it becomes the tag if it is text and is dropped
// otherwise. With two or more extra, or too few, the format comes back unformatted. "%%" counts as
// no conversion.
TEST(LogTagRule, MessageAndTagByArgumentCount) {
  struct Case {
    const char* name;
    logengine::MsgAndTag got;
    const char* message;
    const char* tag;
  };
  const std::string text_tag = "from-string";
  const Case cases[] = {
      {"no arguments", logengine::GetMsgAndTag("n=%d"), "n=%d", ""},
      {"one per conversion", logengine::GetMsgAndTag("%s=%d", "k", 5), "k=5", ""},
      {"one more, a text", logengine::GetMsgAndTag("n=%d", 1, "mytag"), "n=1", "mytag"},
      {"one more, a string", logengine::GetMsgAndTag("n=%d", 1, text_tag), "n=1", "from-string"},
      {"one more, no text", logengine::GetMsgAndTag("n=%d", 1, 2), "n=1", ""},
      {"two more", logengine::GetMsgAndTag("n=%d", 1, "a", "b"), "n=%d", ""},
      {"doubled percent is no conversion", logengine::GetMsgAndTag("100%% %d", 7, "t"), "100% 7",
       "t"},
      {"too few", logengine::GetMsgAndTag("%d %d %d", 1), "%d %d %d", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got.message, c.message) << c.name;
    EXPECT_EQ(c.got.tag, c.tag) << c.name;
  }
}

// A logger of the agent variant in JSON mode, one capturing filter at DEBUG.
class JsonRecords : public ::testing::Test {
 protected:
  // The clock's instant is 14:03:05 plus 57 milliseconds. The "+08:00" expected below matches
  // Asia/Shanghai, which the zone test restores TZ to.
  JsonRecords() : clock(At(2024, 5, 3, 14, 3, 5, 57)), logger(clock) {
    agentlog::logcore::LogFormat = "JSON";
    agentlog::logcore::SetProgram("agent");
    logger.AddFilter("log", logengine::DEBUG, writer);
  }
  // LogFormat is global, so other tests would see JSON output without this reset.
  ~JsonRecords() override { agentlog::logcore::LogFormat = "[%D %T] [%L] (%S) %M"; }

  const logengine::LogRecord& Record(std::size_t i) const { return *writer->Records().at(i); }

  logtest::ManualClock clock;
  std::shared_ptr<logtest::CaptureWriter> writer = std::make_shared<logtest::CaptureWriter>();
  agentlog::logcore::Logger logger;
};

TEST_F(JsonRecords, LineHoldsTheFieldsInOrder) {
  // source_location is taken at the call, which is the next line, so lineno is that line's number.
  const int line = __LINE__ + 1;
  logger.Info("copied %s <%d> & more", "a", 3, "mytag");

  const logengine::LogRecord& record = Record(0);
  const std::string expected =
      R"({"version":"1.0","time":"2024-05-03T14:03:05+08:00","level":"INFO","hostname":")" +
      agentlog::logcore::hostName() + R"(","pid":")" + agentlog::logcore::LogProcessId() +
      R"(","program":"agent","filename":"json_record_test.cc","lineno":")" +
      std::to_string(line) +
      R"(","func":"{anonymous}::JsonRecords_LineHoldsTheFieldsInOrder_Test::TestBody",)"
      R"("message":"copied a \u003c3\u003e \u0026 more","tag":"mytag"})"
      "\n";
  EXPECT_EQ(record.Binary, expected);
  // The console prints its short line from the message; files write the line as it is.
  EXPECT_EQ(record.Message, "copied a <3> & more");
  // In JSON mode the position lives only inside Binary, so Source stays empty.
  EXPECT_EQ(record.Source, "");
  EXPECT_EQ(record.Level, logengine::INFO);
  EXPECT_EQ(record.Created, At(2024, 5, 3, 14, 3, 5, 57));
}

TEST_F(JsonRecords, EveryCallKindButBytesMakesJson) {
  // Warn returns an error holding the formatted message without its tag. A lazily built Debug
  // message gets an empty tag. Bytes bypass JSON and are stored as they are.
  const platform::Error warned = logger.Warn("slow %s", "down", "net");
  logger.Error("failed %d", 2);
  logger.Debug([] { return std::string("made later"); });
  logger.Info(platform::Bytes{"raw bytes"});

  ASSERT_EQ(writer->Records().size(), 4u);
  EXPECT_EQ(warned.Message(), "slow down");
  const auto json = [&](std::size_t i) { return nlohmann::json::parse(*Record(i).Binary); };
  EXPECT_EQ(json(0)["level"], "WARN");
  EXPECT_EQ(json(0)["message"], "slow down");
  EXPECT_EQ(json(0)["tag"], "net");
  EXPECT_EQ(json(1)["level"], "ERROR");
  EXPECT_EQ(json(1)["message"], "failed 2");
  EXPECT_EQ(json(2)["level"], "DEBUG");
  EXPECT_EQ(json(2)["message"], "made later");
  EXPECT_EQ(json(2)["tag"], "");
  EXPECT_EQ(Record(3).Binary, "raw bytes");
}

// Whatever a message holds, a record stays one line of valid JSON.
TEST_F(JsonRecords, MessagesCannotBreakTheLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"forged\r\n{\"level\":\"INFO\"}", R"("message":"forged\r\n{\"level\":\"INFO\"}")"},
      {"tab\there \\ back", R"("message":"tab\there \\ back")"},
      {"bad \xff byte", "\"message\":\"bad \xEF\xBF\xBD byte\""},
      {"bell \x07", R"("message":"bell \u0007")"},
  };
  for (const auto& [message, encoded] : cases) {
    logger.Info("%s", message);
    const std::string line = *writer->Records().back()->Binary;
    EXPECT_NE(line.find(encoded), std::string::npos) << line;
    // The only newline is the final one that ends the record.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
  }
}

// The instant is fixed, so only the offset moves. 14:03:05+08:00 equals 06:03:05Z, which is
// 11:33:05 at +05:30 and 02:03:05 at New York's summer −04:00.
TEST_F(JsonRecords, TimeCarriesTheZoneOffset) {
  const std::pair<const char*, const char*> zones[] = {
      {"UTC", "2024-05-03T06:03:05Z"},
      {"Asia/Kolkata", "2024-05-03T11:33:05+05:30"},
      {"America/New_York", "2024-05-03T02:03:05-04:00"},
  };
  // tzset is needed after each setenv so local time conversion sees the new zone. The zone is
  // reset afterwards because other tests expect +08:00.
  for (const auto& [zone, time] : zones) {
    ::setenv("TZ", zone, 1);
    ::tzset();
    logger.Info("x");
    EXPECT_EQ(nlohmann::json::parse(*writer->Records().back()->Binary)["time"], time) << zone;
  }
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
}

TEST_F(JsonRecords, PositionUnknown) {
  // A default-built source_location has no file, line or function. This yields "." as filename and
  // empty lineno and func.
  logger.Info(logengine::FormatArg("x", std::source_location()));
  const auto json = nlohmann::json::parse(*Record(0).Binary);
  EXPECT_EQ(json["filename"], ".");
  EXPECT_EQ(json["lineno"], "");
  EXPECT_EQ(json["func"], "");
}

// The set-up names the program, and both files take the lines as they are.
TEST_F(JsonRecords, FilesOfTheSetUpHoldOneRecordPerLine) {
  agentlog::logcore::SetProgram("logging_test");
  logtest::TempDir dir;
  // The log is written to files in the temp dir: agent.log receives every record, and agent.wf.log
  // receives the warning as a byte-identical line.
  auto made = agentlog::log::create("agent", "info", dir.path().string(), false, "H", 3);
  ASSERT_TRUE(made);
  made->Info("started %d", 1);
  made->Warn("slow");
  ASSERT_TRUE(logengine::FlushAll());

  const auto main = logtest::Lines(logtest::ReadFile(dir.File("agent.log")));
  const auto warnings = logtest::Lines(logtest::ReadFile(dir.File("agent.wf.log")));
  ASSERT_EQ(main.size(), 2u);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], main[1]);

  // ordered_json keeps the keys in file order, so the field order can be checked.
  const auto record = nlohmann::ordered_json::parse(main[0]);
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "time", "level", "hostname", "pid",
                                            "program", "filename", "lineno", "func", "message",
                                            "tag"}));
  EXPECT_EQ(record["program"], "agent");
  EXPECT_EQ(record["message"], "started 1");
}

}  // namespace
