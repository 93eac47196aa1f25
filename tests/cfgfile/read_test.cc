/*
 * Tests ReadFileInto, which parses an INI-style file into a record whose sections and variables a
 * RecordSpec binds to names, and can note in a Positions where each variable was set. testSpec
 * binds the three-section TestConfig; each test writes text to its own temporary file and reads it
 * into the fixture's config_. Errors come back as text that starts with the path, line and column,
 * and the read helper swaps the path for {f} so expectations do not depend on the temporary
 * directory. The cases cover letter case, quoting and continuations, list variables, booleans,
 * integer limits, error messages, and that a failed read changes nothing.
 */
#include "cfgfile/read.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace cfgfile {
namespace {

// Grosse and TitleCase are bound to names beyond ASCII in testSpec, so letter-case matching is
// tested outside plain Latin letters too.
struct ServerSection {
  std::string Host;
  std::string Path;
  std::string Grosse;
  std::string TitleCase;
  friend bool operator==(const ServerSection&, const ServerSection&) = default;
};

// Holds each field type the reader is tested on here: string, bool, 64- and 32-bit integers and a
// string list. Log_Dir keeps an underscore that a file cannot spell, so only log-dir reaches it.
struct AgentSection {
  std::string Type;
  bool MixWoker = false;
  std::int64_t MaxCpus = 0;
  std::int64_t RPCServerListenPort = 0;
  std::int32_t DispatchMaxRetryTimes = 0;
  std::vector<std::string> MigrationTaskList;
  std::string DataPath;
  std::string Log_Dir;
  friend bool operator==(const AgentSection&, const AgentSection&) = default;
};

// BucketFlowControl is the list variable whose append and clear rules the tests trace.
struct FlowSection {
  std::int64_t QPS = 0;
  std::vector<std::string> BucketFlowControl;
  friend bool operator==(const FlowSection&, const FlowSection&) = default;
};

struct TestConfig {
  ServerSection Server;
  AgentSection Agent;
  FlowSection FlowControl;
  // Defaulted equality lets the failed-read tests compare whole records before and after.
  friend bool operator==(const TestConfig&, const TestConfig&) = default;
};

const RecordSpec<TestConfig>& testSpec() {
  // Built once on first call and never deleted, so every test shares one spec. Error messages
  // quote the names given here, not the file's spelling, so mixwoker in a file is reported as
  // "MixWoker".
  static const auto* spec = new RecordSpec<TestConfig>{
      Section<&TestConfig::Server>("Server",
                                   {
                                       Variable<&ServerSection::Host>("Host"),
                                       Variable<&ServerSection::Path>("Path"),
                                       Variable<&ServerSection::Grosse>("Gr\xC3\xB6\xC3\x9F" "e"),  // Größe
                                       Variable<&ServerSection::TitleCase>("X\xC7\x85x"),         // Xǅx
                                   }),
      Section<&TestConfig::Agent>("Agent",
                                  {
                                      Variable<&AgentSection::Type>("Type"),
                                      Variable<&AgentSection::MixWoker>("MixWoker"),
                                      Variable<&AgentSection::MaxCpus>("MaxCpus"),
                                      Variable<&AgentSection::RPCServerListenPort>("RPCServerListenPort"),
                                      Variable<&AgentSection::DispatchMaxRetryTimes>("DispatchMaxRetryTimes"),
                                      Variable<&AgentSection::MigrationTaskList>("MigrationTaskList"),
                                      Variable<&AgentSection::DataPath>("DataPath"),
                                      Variable<&AgentSection::Log_Dir>("Log_Dir"),
                                  }),
      Section<&TestConfig::FlowControl>("FlowControl",
                                        {
                                            Variable<&FlowSection::QPS>("QPS"),
                                            Variable<&FlowSection::BucketFlowControl>("BucketFlowControl"),
                                        }),
  };
  return *spec;
}

// Each test gets a file named after itself in gtest's temporary directory, removed when the
// fixture is destroyed.
class ReadFileIntoTest : public ::testing::Test {
 protected:
  ~ReadFileIntoTest() override { std::filesystem::remove(path_); }

  std::string write(const std::string& content) {
    // Truncates so that a second write in the same test replaces the earlier text instead of
    // adding to it.
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << content;
    return path_;
  }
  // The result of reading content into config: "" or the error text, with the path as {f}.
  std::string read(const std::string& content) {
    // config_ is not reset between calls, so a later read in the same test starts from the values
    // an earlier one stored.
    auto r = ReadFileInto(config_, write(content), testSpec());
    if (r) return "";
    std::string text = r.error().Message();
    // Replaces every occurrence, so a message that quotes the path more than once is rewritten
    // throughout.
    for (size_t at; (at = text.find(path_)) != std::string::npos;) text.replace(at, path_.size(), "{f}");
    return text;
  }

  std::string path_ = (std::filesystem::path(::testing::TempDir()) /
                       (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".conf"))
                          .string();
  TestConfig config_;
};

TEST_F(ReadFileIntoTest, MatchesSectionsAndVariablesInAnyLetterCase) {
  // A repeated header, here [AGENT], reopens the same section; a bare MIXWOKER sets the bool to
  // true; 0x1F90 is hexadecimal for 8080; log-dir reaches Log_Dir.
  ASSERT_EQ(read("; agent settings\n"
                 "[agent]\n"
                 "type = agent\n"
                 "\n"
                 "[AGENT] # again\n"
                 "MIXWOKER\n"
                 "rpcserverlistenport = 0x1F90\n"
                 "log-dir = /var/log\n"
                 "[Server]\n"
                 "GR\xC3\x96\xC3\x9F" "E = big\n"  // GRÖßE
                 "\xC7\x85x = title\n"),          // ǅx: a first letter of no case means a field "Xǅx"
            "");
  EXPECT_EQ(config_.Agent.Type, "agent");
  EXPECT_TRUE(config_.Agent.MixWoker);
  EXPECT_EQ(config_.Agent.RPCServerListenPort, 8080);
  EXPECT_EQ(config_.Agent.Log_Dir, "/var/log");
  EXPECT_EQ(config_.Server.Grosse, "big");
  EXPECT_EQ(config_.Server.TitleCase, "title");
}

TEST_F(ReadFileIntoTest, StoresValuesWithQuotesEscapesCommentsAndContinuations) {
  // Quotes keep ; and # as text; unquoted text keeps its inner blanks and drops trailing ones. For
  // Path, a then quoted " b " gives "a b ", then "c ", and the backslash-newline joins the next
  // line with its three leading blanks, giving "a b c    d".
  ASSERT_EQ(read("[Agent]\n"
                 "DataPath = \"a;b\" # the path\n"
                 "Type = x  y   ; trailing blanks go\n"
                 "[Server]\n"
                 "Host = \"q\\\"\\\\\\t\\n\"\n"
                 "Path = a\" b \"c \\\n"
                 "   d\n"),
            "");
  EXPECT_EQ(config_.Agent.DataPath, "a;b");
  EXPECT_EQ(config_.Agent.Type, "x  y");
  EXPECT_EQ(config_.Server.Host, "q\"\\\t\n");
  EXPECT_EQ(config_.Server.Path, "a b c    d");

  // CRLF line ends are accepted: the backslash before \r\n joins "ab " with " cd" into "ab  cd",
  // and a carriage return just before the closing quote is not stored.
  ASSERT_EQ(read("[Agent]\r\nType = ab \\\r\n cd\r\nDataPath = \"x\r\"\r\nMaxCpus = 4\r\n"), "");
  EXPECT_EQ(config_.Agent.Type, "ab  cd");
  EXPECT_EQ(config_.Agent.DataPath, "x");
  EXPECT_EQ(config_.Agent.MaxCpus, 4);

  // A later assignment of a single-valued variable overrides the earlier one, and an equals sign
  // with nothing after it stores an empty string.
  ASSERT_EQ(read("[Agent]\nType = first\nType = last\nDataPath =\n"), "");
  EXPECT_EQ(config_.Agent.Type, "last");
  EXPECT_EQ(config_.Agent.DataPath, "");
}

TEST_F(ReadFileIntoTest, MultiValuedVariablesAppendAndABareNameClears) {
  // Each assignment appends, whatever the letter case of the name, and quotes keep the blanks
  // around the colon.
  ASSERT_EQ(read("[FlowControl]\n"
                 "BucketFlowControl = b1:10:100:1\n"
                 "BucketFlowControl = b2:5:50:1\n"
                 "bucketflowcontrol = \"b3 : 1\"\n"),
            "");
  EXPECT_EQ(config_.FlowControl.BucketFlowControl, (std::vector<std::string>{"b1:10:100:1", "b2:5:50:1", "b3 : 1"}));

  config_ = {};
  // The bare name on the fourth line clears a and b, so only c stays; "BucketFlowControl ="
  // appends an empty element rather than clearing.
  ASSERT_EQ(read("[FlowControl]\n"
                 "BucketFlowControl = a\n"
                 "BucketFlowControl = b\n"
                 "BucketFlowControl\n"
                 "BucketFlowControl = c\n"
                 "BucketFlowControl =\n"
                 "[Agent]\n"
                 "MigrationTaskList = m1\n"),
            "");
  EXPECT_EQ(config_.FlowControl.BucketFlowControl, (std::vector<std::string>{"c", ""}));
  EXPECT_EQ(config_.Agent.MigrationTaskList, (std::vector<std::string>{"m1"}));
}

// A check of a value can name where it was set; a list's positions follow its elements, and a
// variable the file did not set is named by the file alone.
TEST_F(ReadFileIntoTest, NotesWhereEachVariableWasSet) {
  Positions where;
  ASSERT_TRUE(ReadFileInto(config_,
                           write("[flowcontrol]\n"
                                 "  qps = 5\n"
                                 "BucketFlowControl = a\n"
                                 "BucketFlowControl\n"
                                 "BucketFlowControl = b\n"
                                 "BucketFlowControl = c\n"
                                 "QPS = 6\n"),
                           testSpec(), &where)
                  .has_value());
  EXPECT_EQ(where.Of("FlowControl", "QPS"), path_ + ":7:1");
  EXPECT_EQ(where.Of("FlowControl", "BucketFlowControl", 0), path_ + ":5:1");
  EXPECT_EQ(where.Of("FlowControl", "BucketFlowControl", 1), path_ + ":6:1");
  EXPECT_EQ(where.Of("FlowControl", "BucketFlowControl", 2), path_);
  EXPECT_EQ(where.Of("Agent", "MaxCpus"), path_);
  EXPECT_EQ(where.Name("FlowControl", "QPS"), path_ + ":7:1: [FlowControl] \"QPS\"");
  // A Positions filled by no read gives the bare section and name, with no position in front.
  EXPECT_EQ(Positions().Name("Agent", "MaxCpus"), "[Agent] \"MaxCpus\"");
}

TEST_F(ReadFileIntoTest, ReadsBooleansInEveryAcceptedSpelling) {
  for (const char* word : {"true", "yes", "on", "1", "TRUE", "Yes", "ON"}) {
    // The field is first set to the opposite value, so each pass shows that this word set it.
    config_.Agent.MixWoker = false;
    ASSERT_EQ(read(std::string("[Agent]\nMixWoker = ") + word + "\n"), "") << word;
    EXPECT_TRUE(config_.Agent.MixWoker) << word;
  }
  for (const char* word : {"false", "no", "off", "0", "False", "NO"}) {
    config_.Agent.MixWoker = true;
    ASSERT_EQ(read(std::string("[Agent]\nMixWoker = ") + word + "\n"), "") << word;
    EXPECT_FALSE(config_.Agent.MixWoker) << word;
  }
  config_.Agent.MixWoker = false;
  // A bare name on the last line, with no newline after it, still means true.
  ASSERT_EQ(read("[Agent]\nMixWoker"), "");
  EXPECT_TRUE(config_.Agent.MixWoker);
}

TEST_F(ReadFileIntoTest, ReadsIntegersUpToTheirTypesLimits) {
  // Quotes and surrounding blanks are stripped before parsing, so a signed hex value reaches
  // INT64_MIN; the int32 field takes down to INT32_MIN.
  ASSERT_EQ(read("[Agent]\n"
                 "MaxCpus = 9223372036854775807\n"
                 "RPCServerListenPort = \" -0x8000000000000000 \"\n"
                 "DispatchMaxRetryTimes = -2147483648\n"
                 "[FlowControl]\n"
                 "QPS = 010\n"),
            "");
  EXPECT_EQ(config_.Agent.MaxCpus, INT64_MAX);
  EXPECT_EQ(config_.Agent.RPCServerListenPort, INT64_MIN);
  EXPECT_EQ(config_.Agent.DispatchMaxRetryTimes, INT32_MIN);
  EXPECT_EQ(config_.FlowControl.QPS, 10);  // decimal: a leading 0 means no octal
}

TEST_F(ReadFileIntoTest, RefusesBadFilesWithTheirMessages) {
  struct Case {
    std::string content;
    std::string want;
  };
  // Positions are line:column, both counted from 1, with columns counted in bytes; [Bogus] is
  // reported at column 2, where the name starts. A 0X prefix in capitals is not read as
  // hexadecimal, and when a file holds several lexical errors the message gives the first one and
  // how many more follow.
  const std::vector<Case> cases = {
      // Names the record does not have, at the name.
      {"[Bogus]\n", "{f}:1:2: invalid section: section \"Bogus\""},
      {"[Agent \"x\"]\nType = a\n", "{f}:1:2: invalid subsection: section \"Agent\" subsection \"x\""},
      {"[Agent]\n  max-cpus = 3\n", "{f}:2:3: invalid variable: section \"Agent\" subsection \"\" variable \"max-cpus\""},
      {"[Agent]\nLogDir = y\n", "{f}:2:1: invalid variable: section \"Agent\" subsection \"\" variable \"LogDir\""},
      // Values that do not fit their field, at the variable, which they name as the record spells it.
      {"[Agent]\nMaxCpus\n", "{f}:2:1: [Agent] \"MaxCpus\": blank value not supported for type"},
      {"[Agent]\nType\n", "{f}:2:1: [Agent] \"Type\": blank value not supported for type"},
      {"[agent]\nmixwoker = maybe\n", "{f}:2:1: [Agent] \"MixWoker\": failed to parse bool `maybe`"},
      {"[Agent]\nRPCServerListenPort = 8080 x\n",
       "{f}:2:1: [Agent] \"RPCServerListenPort\": failed to parse \"8080 x\" as int: extra characters \"x\""},
      {"[Agent]\nRPCServerListenPort = 0X10\n",
       "{f}:2:1: [Agent] \"RPCServerListenPort\": failed to parse \"0X10\" as int: extra characters \"X10\""},
      {"[Agent]\nMaxCpus =\n", "{f}:2:1: [Agent] \"MaxCpus\": failed to parse \"\" as int: EOF"},
      {"[Agent]\nMaxCpus = 9223372036854775808\n",
       "{f}:2:1: [Agent] \"MaxCpus\": failed to parse \"9223372036854775808\" as int: strconv.ParseInt: parsing "
       "\"9223372036854775808\": value out of range"},
      {"[Agent]\nDispatchMaxRetryTimes = 2147483648\n",
       "{f}:2:1: [Agent] \"DispatchMaxRetryTimes\": failed to parse \"2147483648\" as int32: integer overflow on "
       "token 2147483648"},
      // Syntax errors, at the token that breaks the grammar.
      {"Type = agent\n", "{f}:1:1: expected section header"},
      {"\n  = x\n", "{f}:2:3: expected section header"},
      {"[Agent]\n= x\n", "{f}:2:1: expected section header or variable declaration"},
      {"[]\n", "{f}:1:2: expected section name"},
      {"[Agent\n", "{f}:1:7: expected subsection name or right bracket"},
      {"[Agent \"x\"\n", "{f}:1:11: expected right bracket"},
      {"[Agent \"\"]\n", "{f}:1:8: empty subsection name"},
      {"[Agent] x\n", "{f}:1:9: expected EOL, EOF, or comment"},
      {"[Agent]\nType x\n", "{f}:2:6: expected '='"},
      // Lexical errors.
      {"\xEF\xBB\xBF[Agent]\n", "{f}:1:1: illegal character U+FEFF"},
      {std::string("\0[Agent]\n", 9), "{f}:1:1: illegal character NUL (and 1 more errors)"},
      {"[Agent]\nType = a\xFF\n", "{f}:2:9: illegal UTF-8 encoding"},
      {"[Agent]\n1Type = a\n", "{f}:2:1: illegal character U+0031 '1'"},
      {"[Agent]\nLog_Dir = a\n", "{f}:2:4: illegal character U+005F '_'"},
      {"[Agent]\n\xE4\xB8\xAD\x01\n", "{f}:2:4: illegal character U+0001"},
      {"[Agent]\nType = \"agent\n", "{f}:2:8: string not terminated"},
      {"[Agent]\nType = a\\ b\n", "{f}:2:8: unquoted '\\' must be followed by new line"},
      {"[Agent]\nType = \"a\\qb\"\n", "{f}:2:11: unknown escape sequence"},
  };
  for (const Case& c : cases) {
    // Each expectation is the whole message after the path was replaced by {f}.
    EXPECT_EQ(read(c.content), c.want) << c.content;
  }
}

TEST_F(ReadFileIntoTest, AFailedReadLeavesTheRecordAsItWas) {
  config_.Agent.Type = "worker";
  config_.FlowControl.BucketFlowControl = {"old:1:1:1"};
  const TestConfig before = config_;
  std::string lines = "[Agent]\n";
  for (int i = 0; i < 8; ++i) lines += "Type = agent\n";
  lines += "[FlowControl]\nBucketFlowControl = new:2:2:2\nQPS = many\n";
  EXPECT_EQ(read(lines), "{f}:12:1: [FlowControl] \"QPS\": failed to parse \"many\" as int: expected integer");
  EXPECT_EQ(config_, before);

  // Dropping the last 11 bytes, "QPS = many\n", leaves a valid file; the new element is then
  // appended after the one config_ already held.
  EXPECT_EQ(read(lines.substr(0, lines.size() - 11)), "");
  EXPECT_EQ(config_.Agent.Type, "agent");
  EXPECT_EQ(config_.FlowControl.BucketFlowControl, (std::vector<std::string>{"old:1:1:1", "new:2:2:2"}));
}

TEST_F(ReadFileIntoTest, ReturnsTheFilesOwnOpenAndReadErrors) {
  const TestConfig before = config_;
  // The messages follow Go's os errors: a missing file fails at open, while a directory opens and
  // fails at read.
  auto missing = ReadFileInto(config_, path_ + ".missing", testSpec());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(), "open " + path_ + ".missing: no such file or directory");

  auto directory = ReadFileInto(config_, ::testing::TempDir(), testSpec());
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().Message(), "read " + ::testing::TempDir() + ": is a directory");
  // Neither failure touched the record.
  EXPECT_EQ(config_, before);
}

}  // namespace
}  // namespace cfgfile
