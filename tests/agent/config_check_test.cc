/*
 * Tests Configure::CheckValid, the start-up check that fills defaults, corrects out-of-range
 * settings with a printed line, creates the log and data directories, and refuses settings it
 * cannot use. Most tests start from the fixture's passing record, change one setting, and run the
 * check through Check, which captures what was printed. Table tests then restore the record before
 * the next case. Tests that read an agent.conf with cfgfile::ReadFileInto pass the recorded
 * Positions to CheckValid, so a refusal names the file, line and column; a record built in code
 * gets the section and key alone. FlowControlWarning and the bucket quota map that
 * LoadBucketFowControl replaces are tested here too.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "agent/bucket_flow_control.h"
#include "agent/config.h"
#include "cfgfile/read.h"
#include "tests/agent/agent_test_support.h"

namespace agent {
namespace {

// Holds a record that passes the check untouched: each numeric setting lies inside its accepted
// range, the token is neither empty nor the sample's placeholder, and TaskExpireTime 300 is longer
// than RenewTaskInterval 30.
class AgentCheckValidTest : public ::testing::Test {
 protected:
  AgentCheckValidTest() {
    // Two levels that do not exist yet, so the passing test also shows that parent directories are
    // created.
    cfg.Log.LogPath = dir.File("logs/deep");
    cfg.Log.LogLevel = "INFO";
    cfg.Agent.Type = "agent";
    cfg.Agent.DataPath = dir.File("data");
    cfg.Agent.MaxCpus = 4;
    cfg.Agent.DispatchConcurrency = 2;
    cfg.Agent.FileSystemMaxCountPerfile = 100;
    cfg.Agent.TaskUpdateMaxFailedNum = 7;
    cfg.Agent.StopGenWhenMaxRetry = 3;
    // Tests that read records from files copy this token into them so that only the setting under
    // test can cause a refusal.
    cfg.Agent.SecurityToken = "a-token-of-its-own-0123456789";
    cfg.Agent.RPCServerListenPort = 7001;
    cfg.Agent.TaskExpireTime = 300;
    cfg.Worker.RenewTaskInterval = 30;
  }

  // Runs the check and returns what it printed.
  std::string Check(platform::Result<void>& result) {
    ::testing::internal::CaptureStdout();
    // Without positions, a refusal names only the section and the key.
    result = cfg.CheckValid();
    // Corrections are printed, not returned, and callers compare this text exactly, so each
    // correction's line must match byte for byte, including a missing trailing newline.
    return ::testing::internal::GetCapturedStdout();
  }

  // Declared before cfg; the constructor points cfg's log and data paths into it.
  agenttest::TempDir dir;
  Configure cfg;
};

// A passing record prints nothing, gets its directories created, and has empty server fields
// filled in.
TEST_F(AgentCheckValidTest, GoodAgentRecordCreatesDirectoriesAndFillsDefaults) {
  // The check multiplies this value by 131072: 100 × 131072 = 13107200, as asserted below.
  cfg.FlowControl.BandWidth = 100;
  platform::Result<void> result;
  EXPECT_EQ(Check(result), "");
  ASSERT_TRUE(result);
  EXPECT_TRUE(std::filesystem::is_directory(cfg.Log.LogPath));
  EXPECT_TRUE(std::filesystem::is_directory(cfg.Agent.DataPath));
  // Server was left empty, so the check fills in its built-in host and path.
  EXPECT_EQ(cfg.Server.Host, "https://master.quillmere.nuvyot.com");
  EXPECT_EQ(cfg.Server.Path, "/v1/agent");
  EXPECT_EQ(cfg.FlowControl.BandWidth, 13107200);
  EXPECT_EQ(cfg.Agent.MaxCpus, 4);
}

// A host with no scheme is neither refused nor given one; host and path pass through as written.
TEST_F(AgentCheckValidTest, ConfiguredHostWithoutSchemeStaysAsWritten) {
  cfg.Server.Host = "master.example:8080";
  cfg.Server.Path = "/v2";
  platform::Result<void> result;
  Check(result);
  ASSERT_TRUE(result);
  EXPECT_EQ(cfg.Server.Host, "master.example:8080");
  EXPECT_EQ(cfg.Server.Path, "/v2");
}

TEST_F(AgentCheckValidTest, CorrectionsPrintTheirLines) {
  struct Case {
    const char* name;
    void (*set)(Configure&);
    const char* printed;
    bool (*holds)(const Configure&);
  };
  // Each case changes one setting, expects the exact printed correction (empty when nothing is
  // corrected) and checks the value left behind; every case still passes. MaxCpus 1 becomes 8
  // while 2 stays, so 2 is the lowest kept value. A lower-case level is kept as written, an
  // unknown one becomes INFO. The last case multiplies 2^62 by 131072 and expects INT64_MAX, not a
  // wrapped value.
  const Case cases[] = {
      {"level in lower case stays", [](Configure& c) { c.Log.LogLevel = "debug"; }, "",
       [](const Configure& c) { return c.Log.LogLevel == "debug"; }},
      {"unknown level", [](Configure& c) { c.Log.LogLevel = "FINE"; }, "\"LogLevel\" not corrent, set INFO default.\n",
       [](const Configure& c) { return c.Log.LogLevel == "INFO"; }},
      {"one cpu", [](Configure& c) { c.Agent.MaxCpus = 1; }, "\"MaxCpus\" must granter than 1, set 8 default.\n",
       [](const Configure& c) { return c.Agent.MaxCpus == 8; }},
      {"two cpus stay", [](Configure& c) { c.Agent.MaxCpus = 2; }, "",
       [](const Configure& c) { return c.Agent.MaxCpus == 2; }},
      {"no consumers", [](Configure& c) { c.Agent.DispatchConcurrency = 0; },
       "\"DispatchConcurrency\" must be greater than 0, set 1 default.\n",
       [](const Configure& c) { return c.Agent.DispatchConcurrency == 1; }},
      {"no lines per slice", [](Configure& c) { c.Agent.FileSystemMaxCountPerfile = -3; },
       "\"FileSystemMaxCountPerfile\" must be greater than 0, set 1 default.\n",
       [](const Configure& c) { return c.Agent.FileSystemMaxCountPerfile == 1; }},
      {"report limit", [](Configure& c) { c.Agent.TaskUpdateMaxFailedNum = 0; },
       "set taskUpdateMaxFailedNum default to 1000",
       [](const Configure& c) { return c.Agent.TaskUpdateMaxFailedNum == 1000; }},
      {"pause limit", [](Configure& c) { c.Agent.StopGenWhenMaxRetry = -1; }, "set stopGenWhenMaxRetry default to 20",
       [](const Configure& c) { return c.Agent.StopGenWhenMaxRetry == 20; }},
      {"bandwidth saturates", [](Configure& c) { c.FlowControl.BandWidth = int64_t{1} << 62; }, "",
       [](const Configure& c) { return c.FlowControl.BandWidth == INT64_MAX; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy of the passing record, restored at the end of each case so that one case's change
    // cannot reach the next.
    Configure saved = cfg;
    c.set(cfg);
    platform::Result<void> result;
    EXPECT_EQ(Check(result), c.printed);
    EXPECT_TRUE(result);
    EXPECT_TRUE(c.holds(cfg));
    cfg = saved;
  }
}

// Type is compared case-sensitively: "Agent", "WORKER" and the empty string are each refused with
// a printed line and a refusal naming [Agent] "Type".
TEST_F(AgentCheckValidTest, TypeMustBeExactlyAgentOrWorker) {
  for (const char* type : {"Agent", "WORKER", ""}) {
    cfg.Agent.Type = type;
    platform::Result<void> result;
    EXPECT_EQ(Check(result), std::string("agent.type ") + type + " not valid, it's mast be agent or worker.\n");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().Message(), "[Agent] \"Type\": conf check faild");
  }
  // Only the agent role writes slices.
  EXPECT_FALSE(std::filesystem::exists(cfg.Agent.DataPath));
}

// A refusal names the setting and how to mend it, never the token itself; both roles refuse.
TEST_F(AgentCheckValidTest, RefusesAnOpenTaskServiceAndAPortNoOneCanUse) {
  // Shared tail of both token refusals, appended to the reason.
  const std::string advice =
      ": the task service would hand tasks, with their keys, to anyone who shows it; set a random token of 16 bytes "
      "or more, the same in the agent's and every worker's agent.conf, e.g. the output of: openssl rand -hex 32";
  struct Case {
    const char* name;
    void (*set)(Configure&);
    std::string refusal;  // empty: accepted
  };
  // A token is refused only when it is empty or equal to the sample's placeholder; "short" is
  // accepted. The port must lie in 1 to 65535: 0 and 65536 are refused, 65535 passes.
  const Case cases[] = {
      {"empty token", [](Configure& c) { c.Agent.SecurityToken = ""; }, "[Agent] \"SecurityToken\" is empty" + advice},
      {"sample's token", [](Configure& c) { c.Agent.SecurityToken = "change-me"; },
       "[Agent] \"SecurityToken\" is the sample's placeholder" + advice},
      {"short token", [](Configure& c) { c.Agent.SecurityToken = "short"; }, ""},
      {"port 0", [](Configure& c) { c.Agent.RPCServerListenPort = 0; },
       "[Agent] \"RPCServerListenPort\" 0 is not a TCP port (1 to 65535)"},
      {"port 65536", [](Configure& c) { c.Agent.RPCServerListenPort = 65536; },
       "[Agent] \"RPCServerListenPort\" 65536 is not a TCP port (1 to 65535)"},
      {"port 65535", [](Configure& c) { c.Agent.RPCServerListenPort = 65535; }, ""},
  };
  // Both roles run every case. These refusals print nothing; the check returns them.
  for (const char* type : {"agent", "worker"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(type) + ": " + c.name);
      Configure saved = cfg;
      cfg.Agent.Type = type;
      c.set(cfg);
      platform::Result<void> result;
      EXPECT_EQ(Check(result), "");
      if (c.refusal.empty()) {
        EXPECT_TRUE(result);
      } else {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().Message(), c.refusal);
      }
      cfg = saved;
    }
  }
}

// The working directory moves into the temporary directory, so a relative LogPath resolves there.
// The message must show the resolved absolute path.
TEST_F(AgentCheckValidTest, RelativeDirectoriesAreNamedByTheirAbsolutePaths) {
  dir.Write("plain", "x");
  // canonical resolves any symbolic links in the temporary path, so the expected text is the fully
  // resolved absolute name.
  const std::string file = (std::filesystem::canonical(dir.path()) / "plain").string();
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  cfg.Log.LogPath = "plain/logs";
  platform::Result<void> result;
  const std::string printed = Check(result);
  // Restored before any expectation runs, so no later code runs in the temporary directory.
  std::filesystem::current_path(cwd);
  // rfind at position 0 tests for a prefix; the printed text may go on after this first line.
  // "plain" is a regular file, hence "Not a directory".
  EXPECT_EQ(printed.rfind("\"LogPath\" not correct, error: stat " + file + "/logs: Not a directory\n", 0), 0u)
      << printed;
  EXPECT_FALSE(result);
}

// The worker role creates no DataPath, but it still converts bandwidth (1 × 131072 = 131072) and
// replaces a TaskUpdateMaxFailedNum of 0 with 1000.
TEST_F(AgentCheckValidTest, WorkerSkipsDataPathButConvertsBandwidthAndSetsReportDefaults) {
  cfg.Agent.Type = "worker";
  cfg.Agent.TaskUpdateMaxFailedNum = 0;
  cfg.FlowControl.BandWidth = 1;
  platform::Result<void> result;
  Check(result);
  ASSERT_TRUE(result);
  EXPECT_FALSE(std::filesystem::exists(cfg.Agent.DataPath));
  EXPECT_EQ(cfg.FlowControl.BandWidth, 131072);
  EXPECT_EQ(cfg.Agent.TaskUpdateMaxFailedNum, 1000);
}

TEST_F(AgentCheckValidTest, UncreatableDirectoriesAreRefused) {
  const std::string file = dir.Write("plain", "x");
  // A log directory below a regular file cannot be created; the printed line carries the stat
  // error.
  cfg.Log.LogPath = file + "/logs";
  platform::Result<void> result;
  EXPECT_EQ(Check(result).rfind("\"LogPath\" not correct, error: stat " + file + "/logs: Not a directory\n", 0), 0u);
  EXPECT_FALSE(result);

  cfg.Log.LogPath = dir.File("logs");
  cfg.Agent.DataPath = "";
  // An empty DataPath makes directory creation fail on the empty name, which the message shows as
  // nothing after "mkdir ".
  EXPECT_EQ(Check(result), "\"DataPath\" not exit, create failed: mkdir : no such file or directory\n");
  EXPECT_FALSE(result);
}

TEST_F(AgentCheckValidTest, BucketEntriesAreParsedAndBadOnesSkipped) {
  // Entries are name:qps:bandwidth:interval. Entries with too few or too many fields ("b3:5",
  // "a:b:1:1:1") or a field that is not a number ("b4:x", "b6:+-3") are skipped without error. A
  // single leading plus is accepted, so b5 gives 3 and 2 × 131072. b2 appears twice and the later
  // entry wins: 6, 60 × 131072, 2.
  cfg.FlowControl.BucketFlowControl = {"b1:10:100:1", "b2:5:50:1", "b3:5", "b4:x:1:1", "a:b:1:1:1",
                                       "b5:+3:+2:1", "b6:+-3:1:1", "b2:6:60:2"};
  platform::Result<void> result;
  EXPECT_EQ(Check(result), "");
  ASSERT_TRUE(result);
  // Bandwidth is converted like the global value: b1's 100 becomes 13107200.
  const common::BucketQuotas expected = {
      {"b1", {10, 13107200, 1}},
      {"b2", {6, 60 * 131072, 2}},
      {"b5", {3, 2 * 131072, 1}},
  };
  EXPECT_EQ(BucketFlowControlMap(), expected);
  EXPECT_TRUE(agenttest::Logged(logengine::TRACE, "bucket b1 has flow control, qps:10, bandwidth:13107200"));

  // The map lives outside the fixture, so it is emptied for later tests; this also shows that an
  // empty list clears it.
  LoadBucketFowControl({});
  EXPECT_TRUE(BucketFlowControlMap().empty());
}

// A negative budget admits nothing and, with a window of no length, would have the dispatch
// try its task again at once: the agent refuses to start with it, naming where it was set.
TEST_F(AgentCheckValidTest, NegativeBudgetsAreRefusedWhereTheyWereSet) {
  struct Case {
    const char* section;
    const char* error;  // after the file's name
  };
  const Case cases[] = {
      {"QPS = -1\nBandWidth = 1\nFlowControlInterval = 0\n",
       ":7:1: [FlowControl] \"QPS\" -1 not valid, it must not be negative"},
      {"QPS = 1\nBandWidth = -5\n", ":8:1: [FlowControl] \"BandWidth\" -5 not valid, it must not be negative"},
      {"QPS = 1\nBandWidth = 1\n  FlowControlInterval = -1\n",
       ":9:3: [FlowControl] \"FlowControlInterval\" -1 not valid, it must not be negative"},
      {"QPS = 1\nBandWidth = 1\nBucketFlowControl = ok:1:1:1\nBucketFlowControl = bad\nBucketFlowControl = dst:-1:100:1\n",
       ":11:1: [FlowControl] \"BucketFlowControl\" entry \"dst:-1:100:1\" not valid, its qps, bandwidth and interval "
       "must not be negative"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    const std::string path = dir.Write("agent.conf", "[Agent]\nType = agent\nDataPath = " + dir.File("data") +
                                                         "\n[Log]\nLogPath = " + dir.File("logs") +
                                                         "\n[FlowControl]\n" + c.section);
    Configure read;
    cfgfile::Positions where;
    // where receives each key's line and column; CheckValid uses them to prefix a refusal with
    // path:line:col.
    ASSERT_TRUE(cfgfile::ReadFileInto(read, path, ConfigureSpec(), &where).has_value());
    // Valid task-service values, set after reading so that the file's line numbers stay those of the budgets.
    read.Agent.SecurityToken = cfg.Agent.SecurityToken;
    read.Agent.RPCServerListenPort = cfg.Agent.RPCServerListenPort;
    read.Agent.TaskExpireTime = cfg.Agent.TaskExpireTime;
    const auto checked = read.CheckValid(where);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().Message(), path + c.error);
  }
  // A record not read from a file names the key alone; the worker role has no budgets.
  cfg.FlowControl.QPS = -1;
  platform::Result<void> result;
  Check(result);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Message(), "[FlowControl] \"QPS\" -1 not valid, it must not be negative");
  // The same negative QPS passes once the role is worker, because that role checks no budgets.
  cfg.Agent.Type = "worker";
  Check(result);
  EXPECT_TRUE(result);
}

// Every refusal names the file, the line and the key: where the file set the value, or the file
// alone when it did not set it. A lease no longer than the renewal period, and a buffer that is
// always full, would break every migration later.
TEST_F(AgentCheckValidTest, RefusalsNameTheFileLineAndKey) {
  const std::string base = "[Agent]\nType = agent\nSecurityToken = " + cfg.Agent.SecurityToken +
                           "\nRPCServerListenPort = 7001\nTaskExpireTime = 300\nDataPath = " + dir.File("data") +
                           "\n[Log]\nLogPath = " + dir.File("logs") + "\n[Worker]\nRenewTaskInterval = 30\n";
  const std::string plain = dir.Write("plain", "x");
  const std::string lease =
      " not valid, it must be longer than [Worker] \"RenewTaskInterval\" 30: a task whose lease runs out while its "
      "transfer goes on is handed out again";
  struct Case {
    std::string added;  // after the base's ten lines
    std::string error;  // after the file's name; empty: accepted
  };
  const Case cases[] = {
      {"[Agent]\nTaskExpireTime = 5\n", ":12:1: [Agent] \"TaskExpireTime\" 5" + lease},
      {"[Agent]\nTaskExpireTime = 30\n", ":12:1: [Agent] \"TaskExpireTime\" 30" + lease},
      {"[Agent]\n  taskexpiretime = 0\n", ":12:3: [Agent] \"TaskExpireTime\" 0" + lease},
      {"[Agent]\nTaskExpireTime = -1\n", ":12:1: [Agent] \"TaskExpireTime\" -1" + lease},
      {"[Agent]\nTaskExpireTime = 31\n", ""},
      {"[Worker]\nRenewTaskInterval = 400\n",
       ":5:1: [Agent] \"TaskExpireTime\" 300 not valid, it must be longer than [Worker] \"RenewTaskInterval\" 400: a "
       "task whose lease runs out while its transfer goes on is handed out again"},
      // An agent whose file leaves the workers' settings to their own files.
      {"[Worker]\nRenewTaskInterval = 0\n[Agent]\nTaskExpireTime = 1\n", ""},
      {"[Worker]\nRenewTaskInterval = 0\n[Agent]\nTaskExpireTime = 0\n",
       ":14:1: [Agent] \"TaskExpireTime\" 0 not valid, it must be above 0: a task whose lease runs out while its "
       "transfer goes on is handed out again"},
      // The worker role holds no leases.
      {"[Agent]\nType = worker\nTaskExpireTime = 0\n", ""},
      {"[Agent]\nLocalBufferTaskSize = -1\n",
       ":12:1: [Agent] \"LocalBufferTaskSize\" -1 not valid, it must not be negative: no task would ever be buffered"},
      {"[Agent]\nLocalBufferTaskSize = 0\n", ""},
      {"[Agent]\nType = Agent\n", ":12:1: [Agent] \"Type\": conf check faild"},
      {"[Agent]\nRPCServerListenPort = 65536\n",
       ":12:1: [Agent] \"RPCServerListenPort\" 65536 is not a TCP port (1 to 65535)"},
      {"[Log]\nLogPath = " + plain + "/logs\n", ":12:1: [Log] \"LogPath\": stat " + plain + "/logs: Not a directory"},
      {"[Agent]\nSecurityToken = \"\"\n",
       ":12:1: [Agent] \"SecurityToken\" is empty: the task service would hand tasks, with their keys, to anyone who "
       "shows it; set a random token of 16 bytes or more, the same in the agent's and every worker's agent.conf, e.g. "
       "the output of: openssl rand -hex 32"},
  };
  // Writes content as agent.conf, reads and checks it, and returns an empty string when accepted
  // or the refusal with the file's path stripped. A refusal that does not start with the path
  // comes back marked, so a missing file prefix fails the comparison visibly.
  const auto check = [&](const std::string& content) -> std::string {
    const std::string path = dir.Write("agent.conf", content);
    Configure read;
    cfgfile::Positions where;
    EXPECT_TRUE(cfgfile::ReadFileInto(read, path, ConfigureSpec(), &where).has_value());
    ::testing::internal::CaptureStdout();
    // Printed corrections are captured and dropped; only the returned refusal is compared.
    const auto checked = read.CheckValid(where);
    ::testing::internal::GetCapturedStdout();
    if (checked) return "";
    const std::string& text = checked.error().Message();
    return text.rfind(path, 0) == 0 ? text.substr(path.size()) : "not at the file: " + text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.added);
    EXPECT_EQ(check(base + c.added), c.error);
  }
  std::string unset = base;
  // 21 is the length of "TaskExpireTime = 300\n", so the key is removed entirely. The lease is
  // then 0 and the refusal names the file alone, with no line or column.
  unset.erase(unset.find("TaskExpireTime = 300\n"), 21);
  EXPECT_EQ(check(unset), ": [Agent] \"TaskExpireTime\" 0" + lease);
}

// The sample agent.conf, once given a token of its own, starts an agent: its relative paths,
// taken from bin/ of a prefix, name directories of the prefix.
TEST_F(AgentCheckValidTest, TheSampleConfigurationPasses) {
  Configure sample;
  cfgfile::Positions where;
  ASSERT_TRUE(cfgfile::ReadFileInto(sample, MIG_SAMPLE_CONF, ConfigureSpec(), &where).has_value());
  // Only the token is replaced; every other value is the sample's as read.
  sample.Agent.SecurityToken = cfg.Agent.SecurityToken;
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::create_directories(dir.File("bin"));
  // Running from bin/ makes the sample's relative paths resolve against dir, which the last
  // expectation checks through dir/data.
  std::filesystem::current_path(dir.File("bin"));
  ::testing::internal::CaptureStdout();
  const auto checked = sample.CheckValid(where);
  ::testing::internal::GetCapturedStdout();
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(checked.has_value()) << checked.error().Message();
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("data")));
}

// Budgets that admit nothing, or limit nothing, are named at start-up with what follows.
TEST(FlowControlWarning, NamesTheKeysAndWhatFollows) {
  // The fields, as the messages show, are QPS, BandWidth, FlowControlInterval and the bucket list.
  // A zero QPS or BandWidth gives the admits-nothing warning, which the first case shows takes
  // precedence over a zero interval. Only with both budgets positive does a zero interval get its
  // own warning, and 5, 7, 1 gives none.
  const std::pair<FlowControlCfg, std::string> cases[] = {
      {{0, 0, 0, {}},
       "warning: [FlowControl] \"QPS\" and \"BandWidth\" are 0 (a missing key or section is 0): no transfer task is "
       "admitted and every migration waits, until a reload sets \"QPS\", \"BandWidth\" and \"FlowControlInterval\" "
       "above 0"},
      {{5, 0, 1, {}},
       "warning: [FlowControl] \"BandWidth\" is 0 (a missing key or section is 0): no transfer task is admitted and "
       "every migration waits, until a reload sets \"QPS\", \"BandWidth\" and \"FlowControlInterval\" above 0"},
      {{5, 7, 0, {}},
       "warning: [FlowControl] \"FlowControlInterval\" is 0: every check starts a new window, so \"QPS\" and "
       "\"BandWidth\" limit nothing"},
      {{5, 7, 1, {}}, ""},
  };
  for (const auto& [flow, warning] : cases) EXPECT_EQ(FlowControlWarning(flow), warning);
}

}  // namespace
}  // namespace agent
