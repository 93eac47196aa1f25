/*
 * Tests how the two logger variants turn a call's arguments into record text. Each test builds a
 * Captured logger whose single filter feeds a CaptureWriter and whose ManualClock is fixed at one
 * instant, then reads back the captured records' Message, Source, Created or Binary fields. The
 * worker variant expands a format only when arguments follow it, except that Warn and Error always
 * expand. The agent variant weighs the argument count against the conversions in the format.
 * Further tests cover lazily called function arguments, non-string first arguments, byte-string
 * records, source positions and the QualifiedFunctionName parser.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "logging/agentlog/logcore.h"
#include "logging/workerlog/logcore.h"
#include "platform/error.h"
#include "test_support.h"

namespace {

using logtest::At;

// A logger of the variant with one capturing filter at `level`.
template <class LoggerType>
struct Captured {
  // Members are initialised in declaration order, so clock and writer exist before logger is built
  // from the clock. The body then adds a filter named "log" that sends records at or above level
  // to writer.
  explicit Captured(logengine::LevelType level = logengine::DEBUG)
      : clock(At(2024, 5, 3, 14, 3, 5, 57)), logger(clock) {
    logger.AddFilter("log", level, writer);
  }
  // Records().at(i) throws std::out_of_range when fewer than i + 1 records were captured, so a
  // missing record fails the test instead of reading past the end.
  std::string Message(std::size_t i = 0) const { return writer->Records().at(i)->Message; }
  std::size_t Count() const { return writer->Records().size(); }

  logtest::ManualClock clock;
  std::shared_ptr<logtest::CaptureWriter> writer = std::make_shared<logtest::CaptureWriter>();
  LoggerType logger;
};

using WorkerCapture = Captured<workerlog::logcore::Logger>;
using AgentCapture = Captured<agentlog::logcore::Logger>;

// With no arguments the text is kept verbatim, so "100% sure" is never parsed. With arguments, a
// mismatch leaves a marker in the text: one argument short gives %!d(MISSING), and one extra gives
// %!(EXTRA int=2).
TEST(WorkerLogMessages, ExpandOnlyWithArguments) {
  WorkerCapture c;
  c.logger.Debug("100% sure");
  c.logger.Info("a %s b %d", "x", 3);
  c.logger.Info("%d %d", 1);
  c.logger.Info("%d", 1, 2);
  EXPECT_EQ(c.Message(0), "100% sure");
  EXPECT_EQ(c.Message(1), "a x b 3");
  EXPECT_EQ(c.Message(2), "1 %!d(MISSING)");
  EXPECT_EQ(c.Message(3), "1%!(EXTRA int=2)");
}

// Even without arguments, Warn and Error expand the format, so a lone % becomes %!(NOVERB). The
// returned platform::Error carries the same text as the logged record.
TEST(WorkerLogMessages, WarnAndErrorAlwaysExpand) {
  WorkerCapture c;
  const platform::Error warned = c.logger.Warn("lone %");
  const platform::Error failed = c.logger.Error("code %d of %s", 7);
  EXPECT_EQ(c.Message(0), "lone %!(NOVERB)");
  EXPECT_EQ(warned.Message(), "lone %!(NOVERB)");
  EXPECT_EQ(c.Message(1), "code 7 of %!s(MISSING)");
  EXPECT_EQ(failed.Message(), "code 7 of %!s(MISSING)");
  EXPECT_EQ(c.writer->Records().at(1)->Level, logengine::ERROR);
}

TEST(AgentLogMessages, ArgumentCountAgainstConversions) {
  AgentCapture c;
  c.logger.Info("x %d");                  // no arguments: as written
  c.logger.Info("%d", 1, 2);              // one argument too many: the last is left out
  c.logger.Info("100%% and %d", 7);       // a doubled percent sign is no conversion
  c.logger.Info("%d %d", 1);              // one too few: the last is left out as well
  c.logger.Info("%s=%d", "k", 5);
  EXPECT_EQ(c.Message(0), "x %d");
  EXPECT_EQ(c.Message(1), "1");
  EXPECT_EQ(c.Message(2), "100% and 7");
  EXPECT_EQ(c.Message(3), "%!d(MISSING) %!d(MISSING)");
  EXPECT_EQ(c.Message(4), "k=5");
}

// Warn with one argument beyond the conversions drops the trailing "tag" from both the record and
// the returned error. Error with three arguments for one conversion drops only the last one from
// the record, so 1 fills %d and 2 is still reported as extra, while the returned error keeps the
// raw format.
TEST(AgentLogMessages, WarnReturnsTheTagRuleMessage) {
  AgentCapture c;
  EXPECT_EQ(c.logger.Warn("n=%d", 1, "tag").Message(), "n=1");
  EXPECT_EQ(c.Message(0), "n=1");
  // Two more arguments than conversions: logged without the last, returned unexpanded.
  EXPECT_EQ(c.logger.Error("n=%d", 1, 2, 3).Message(), "n=%d");
  EXPECT_EQ(c.Message(1), "n=1%!(EXTRA int=2)");
}

// The filter passes WARNING and above, so Debug and Info never call produce, and Warn calls it
// once and logs its result. A Logger with no filters calls nothing and formats nothing, even for
// Error.
TEST(LogMessages, FunctionArgumentIsCalledOnlyWhenAFilterTakesTheCall) {
  WorkerCapture c(logengine::WARNING);
  int calls = 0;
  auto produce = [&] {
    ++calls;
    return std::string("made");
  };
  c.logger.Debug(produce);
  c.logger.Info(produce);
  EXPECT_EQ(calls, 0);
  c.logger.Warn(produce);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(c.Message(0), "made");

  workerlog::logcore::Logger empty;
  empty.Error(produce);
  empty.Error("nothing %s", "here");
  EXPECT_EQ(calls, 1);
}

// A first argument that is neither a format string nor a callable is printed with the other
// arguments, joined by single spaces: 42, "a" and 3 give "42 a 3". A platform::Error logs its own
// message.
TEST(LogMessages, OtherFirstArgumentsUseTheirDefaultForm) {
  WorkerCapture c;
  c.logger.Info(42, "a", 3);
  c.logger.Error(platform::Error("boom"));
  EXPECT_EQ(c.Message(0), "42 a 3");
  EXPECT_EQ(c.Message(1), "boom");
}

// An empty Bytes makes no record. A non-empty one lands in Binary with an empty Message, and its
// Source names the calling function followed by ":". With EnableSrcForBinLog false, Source stays
// empty. The flag is global, so it is set back before the assertions run.
TEST(LogMessages, ByteStringRecords) {
  AgentCapture c;
  c.logger.Info(platform::Bytes{""});
  EXPECT_EQ(c.Count(), 0u);
  c.logger.Info(platform::Bytes{"{\"k\":1}\n"});
  agentlog::logcore::EnableSrcForBinLog = false;
  c.logger.Info(platform::Bytes{"raw"});
  agentlog::logcore::EnableSrcForBinLog = true;

  const auto records = c.writer->Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]->Binary, "{\"k\":1}\n");
  EXPECT_EQ(records[0]->Message, "");
  EXPECT_NE(records[0]->Source.find("TestBody:"), std::string::npos);
  EXPECT_EQ(records[1]->Source, "");
}

// All three calls share one line so a single expected line number fits them. For a string, the
// worker variant records the file's base name; for a callable it records the enclosing qualified
// function name, which the agent variant records in both cases.
TEST(LogMessages, SourcePositionOfEachVariant) {
  WorkerCapture worker;
  AgentCapture agent;
  const int line = __LINE__ + 1;
  worker.logger.Info("x"), agent.logger.Info("x"), worker.logger.Info([] { return std::string(); });
  const std::string at = ":" + std::to_string(line);
  EXPECT_EQ(worker.writer->Records().at(0)->Source, "message_test.cc" + at);
  EXPECT_EQ(agent.writer->Records().at(0)->Source,
            "{anonymous}::LogMessages_SourcePositionOfEachVariant_Test::TestBody" + at);
  EXPECT_EQ(worker.writer->Records().at(1)->Source,
            "{anonymous}::LogMessages_SourcePositionOfEachVariant_Test::TestBody" + at);
}

// Created is taken from the ManualClock, milliseconds included.
TEST(LogMessages, RecordTimeComesFromTheClock) {
  WorkerCapture c;
  c.logger.Info("x");
  EXPECT_EQ(c.writer->Records().at(0)->Created, At(2024, 5, 3, 14, 3, 5, 57));
}

// QualifiedFunctionName cuts a signature down to its qualified name. It removes the return type,
// the parameters, a trailing const and a lambda suffix, while operator() keeps its own
// parentheses.
TEST(LogMessages, QualifiedFunctionNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"void ns::Type::Method(int) const", "ns::Type::Method"},
      {"std::vector<std::pair<int, int> > ns::f()", "ns::f"},
      {"void ns::Type::operator()()", "ns::Type::operator()"},
      {"ns::run()::<lambda()>", "ns::run"},
      {"int main()", "main"},
  };
  for (const auto& [signature, name] : cases) {
    EXPECT_EQ(logengine::QualifiedFunctionName(signature), name) << signature;
  }
}

}  // namespace
