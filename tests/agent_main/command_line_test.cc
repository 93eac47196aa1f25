// The command line and the start-up failures before any role starts: what each prints,
// where, and the exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/fakes/agent_run/agent_conf.h"
#include "tests/fakes/agent_run/agent_process.h"

namespace fakes {
namespace {

// The usage text the help flag prints on stderr; a flag error prints its own message line first
// and then this same text.
const std::string kUsage = std::string("Usage of ") + AGENT_BINARY +
                           ":\n"
                           "  -c string\n"
                           "    \troot path of config file (default \"../conf\")\n"
                           "  -h\tto show help\n"
                           "  -v\tto show version of agent\n";

// One run of the agent: its arguments, the exit status expected, and the exact stdout and stderr,
// each compared whole.
struct FlagCase {
  std::vector<std::string> args;
  int exitStatus;
  std::string out;
  std::string err;
};

TEST(CommandLine, FlagsPrintAndEndWithTheirStatus) {
  // -h in any spelling (-h, --h, -help, -h=true) prints usage with status 0 even after -v, while
  // -h=false lets -v print the version on stdout; an undefined flag, a bad boolean, a missing
  // value or three dashes prints its error and usage with status 2.
  const std::vector<FlagCase> cases = {
      {{"-h"}, 0, "", kUsage},
      {{"-h", "-v"}, 0, "", kUsage},
      {{"--h"}, 0, "", kUsage},
      {{"-v", "-h=true"}, 0, "", kUsage},
      {{"-help"}, 0, "", kUsage},
      {{"-v"}, 0, "quillmere agent v1.2.1 from https://quillmere.nuvyot.com\n", ""},
      {{"-h=false", "-v"}, 0, "quillmere agent v1.2.1 from https://quillmere.nuvyot.com\n", ""},
      {{"-x"}, 2, "", "flag provided but not defined: -x\n" + kUsage},
      {{"-h=maybe"}, 2, "", "invalid boolean value \"maybe\" for -h: parse error\n" + kUsage},
      {{"-c"}, 2, "", "flag needs an argument: -c\n" + kUsage},
      {{"---c", "x"}, 2, "", "bad flag syntax: ---c\n" + kUsage},
      // Parsing stops at the first argument that is not a flag.
      {{"-v", "stray", "-x"}, 0, "quillmere agent v1.2.1 from https://quillmere.nuvyot.com\n", ""},
  };
  // Each case starts its own process; joined names the arguments in any failure message.
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    const Finished run = RunAgent(AGENT_BINARY, c.args);
    EXPECT_EQ(run.exitStatus, c.exitStatus) << joined;
    EXPECT_EQ(run.out, c.out) << joined;
    EXPECT_EQ(run.err, c.err) << joined;
  }
}

// Without agent.conf under the given root the agent exits 1, but only after at least a second has
// passed.
TEST(CommandLine, MissingConfigurationEndsWithStatusOneAfterASecond) {
  TempDir dir;
  const Finished run = RunAgent(AGENT_BINARY, {"-c", dir.File("nowhere")});
  EXPECT_EQ(run.exitStatus, 1);
  // rfind with position 0 can only match at the start, so this checks that stdout begins with the
  // message.
  EXPECT_EQ(run.out.rfind("main():err in loadConfigure:", 0), 0u) << run.out;
  EXPECT_NE(run.out.find(dir.File("nowhere/agent.conf")), std::string::npos) << run.out;
  EXPECT_GE(run.elapsed, 1s);
}

// The number of the line at which text holds `line` whole.
std::string LineNumber(const std::string& text, const std::string& line) {
  // The leading "\n" lets a match on the first line be found, and the offset found in the longer
  // string is where the line starts in text; for text "a\nType\n" and line "Type" it is 2, one
  // newline lies before it, so the answer is "2". A last line with no trailing newline gives
  // "none".
  const size_t at = ("\n" + text).find("\n" + line + "\n");
  return at == std::string::npos ? "none" : std::to_string(std::count(text.begin(), text.begin() + at, '\n') + 1);
}

TEST(CommandLine, ConfigurationDirectoryIsCleanedBeforeReading) {
  TempDir dir;
  // A Type the check refuses proves the file was read; its refusal names the file as read.
  AgentConf conf(dir.path().string(), 1, "http://127.0.0.1:1");
  // "Agent" is refused by the type check, so the check's error shows that the file was read, and
  // it carries the file's path, line and column 1.
  const std::string text = conf.Set("Agent", "Type", "Agent").Render();
  dir.Write("conf/agent.conf", text);
  const std::string at = dir.File("conf/agent.conf") + ":" + LineNumber(text, "Type = \"Agent\"") + ":1";
  // Four spellings of one directory must each print the very same path, so the root is cleaned
  // before agent.conf is joined to it.
  for (const std::string& root : {dir.File("conf"), dir.File("conf/"), dir.File("conf//./"), dir.File("x/../conf")}) {
    const Finished run = RunAgent(AGENT_BINARY, {"-c", root});
    EXPECT_EQ(run.exitStatus, 1) << root;
    EXPECT_EQ(run.out,
              "agent.type Agent not valid, it's mast be agent or worker.\n"
              "main():err in check configure:" + at + ": [Agent] \"Type\": conf check faild\n")
        << root;
  }
}

// With no -c and bin as the working directory, the file is looked for at ../conf, that is
// dir/conf; the refused type "WORKER" shows that it was read.
TEST(CommandLine, DefaultDirectoryIsConfBesideTheWorkingDirectory) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "bin");
  AgentConf conf(dir.path().string(), 1, "http://127.0.0.1:1");
  dir.Write("conf/agent.conf", conf.Set("Agent", "Type", "WORKER").Render());
  AgentProcess process(AGENT_BINARY, {}, dir.path() / "bin");
  const Finished run = process.Wait();
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.out.find("agent.type WORKER not valid"), std::string::npos) << run.out;
}

TEST(CommandLine, UnknownKeyOrBadValueFailsTheRead) {
  TempDir dir;
  AgentConf conf(dir.path().string(), 1, "http://127.0.0.1:1");
  const std::string good = conf.Render();
  const std::string path = dir.File("agent.conf");
  const auto line = [&](int after) { return std::to_string(std::count(good.begin(), good.end(), '\n') + after); };
  // An unknown key or a value that is not an integer is reported at column 1, an unknown section
  // at column 2, and each fails the read with status 1.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {good + "[Agent]\nMaxCpu = 3\n", "main():err in loadConfigure:" + path + ":" + line(2) +
                                            ":1: invalid variable: section \"Agent\" subsection \"\" variable \"MaxCpu\"\n"},
      {good + "[Nothing]\n", "main():err in loadConfigure:" + path + ":" + line(1) + ":2: invalid section: section \"Nothing\"\n"},
      {good + "[Agent]\nMaxCpus = lots\n", "main():err in loadConfigure:" + path + ":" + line(2) +
                                              ":1: [Agent] \"MaxCpus\": failed to parse \"lots\" as int: expected integer\n"},
  };
  for (const auto& [text, expected] : cases) {
    dir.Write("agent.conf", text);
    const Finished run = RunAgent(AGENT_BINARY, {"-c", dir.path().string()});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out, expected);
  }
}

TEST(CommandLine, UnreadableRsaKeyFileEndsStartUp) {
  TempDir dir;
  AgentConf conf(dir.path().string(), 1, "http://127.0.0.1:1");
  dir.Write("agent.conf", conf.Set("Agent", "RsaPrivateKeyPath", dir.File("missing.pem")).Render());
  const Finished run = RunAgent(AGENT_BINARY, {"-c", dir.path().string()});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.out.find("main():err in read RsaPrivateKeyPath:open " + dir.File("missing.pem")), std::string::npos)
      << run.out;
}

// A service manager chooses the working directory: a start-up error names a relative setting by
// the absolute path it was looked for at.
TEST(CommandLine, StartUpErrorsNameRelativeSettingsByTheirAbsolutePaths) {
  TempDir dir;
  std::filesystem::create_directories(dir.File("bin"));
  // canonical resolves any symlink in the temporary path, so the expected text can match the
  // absolute path the agent prints.
  const std::string root = std::filesystem::canonical(dir.path()).string();
  AgentConf conf(root, 1, "http://127.0.0.1:1");
  dir.Write("etc/agent.conf", conf.Set("Agent", "RsaPrivateKeyPath", "../conf/agent-key.pem").Render());
  struct Case {
    std::string confRoot;
    std::string printed;
  };
  // The second message stops after "open <path>: " so that the operating system's own error text
  // that follows is not compared.
  const Case cases[] = {
      {"../etc", "main():err in read RsaPrivateKeyPath:open " + root + "/conf/agent-key.pem: No such file or directory\n"},
      {"../nowhere", "main():err in loadConfigure:open " + root + "/nowhere/agent.conf: "},
  };
  for (const auto& c : cases) {
    // From bin as the working directory, "../etc" and "../nowhere" resolve beside it, under root.
    AgentProcess agent(AGENT_BINARY, {"-c", c.confRoot}, dir.File("bin"));
    const Finished run = agent.Wait();
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.out.find(c.printed), std::string::npos) << run.out;
  }
}

}  // namespace
}  // namespace fakes
