#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/bucket_flow_control.h"
#include "agent/config.h"
#include "logging/logengine/setup.h"
#include "platform/errno_error.h"
#include "platform/sprintf.h"
#include "utils/file_util.h"
#include "utils/units.h"

namespace agent {
namespace {

constexpr int64_t kDefaultMaxCpus = 8;
constexpr int64_t kDefaultTaskUpdateMaxFailedNum = 1000;
constexpr int64_t kDefaultStopGenWhenMaxRetry = 20;
// The SecurityToken of the sample agent.conf.
constexpr std::string_view kSampleSecurityToken = "change-me";

void Print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// A directory the role writes into: made with its parents when it does not exist. Its
// messages name it absolutely: a relative setting is taken from the working directory, which
// a service manager chooses. The returned error names the key where the file set it.
platform::Result<void> EnsureDirectory(const cfgfile::Positions& where, std::string_view section, std::string_view key,
                                       const std::string& setting) {
  const std::string path = utils::AbsolutePath(setting);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return {};
  const auto refusal = [&](const std::string& err) {
    return platform::Fail(platform::Sprintf("%s: %s", where.Name(section, key), err));
  };
  if (errno != ENOENT) {
    const std::string err = platform::ErrnoError("stat " + path, errno).Message();
    Print(platform::Sprintf("\"%s\" not correct, error: %s\n", key, err));
    return refusal(err);
  }
  if (auto made = utils::MakeDirectories(path); !made) {
    Print(platform::Sprintf("\"%s\" not exit, create failed: %s\n", key, made.error().Message()));
    return refusal(made.error().Message());
  }
  return {};
}

// The dispatch pass needs at least one consumer (a producer with none waits for ever) and
// the file-system listing divides by the lines per slice.
void RaiseToOne(std::string_view key, int64_t& value) {
  if (value >= 1) return;
  value = 1;
  Print(platform::Sprintf("\"%s\" must be greater than 0, set 1 default.\n", key));
}

// The task service hands tasks, with the keys of their accounts, to whoever shows the token:
// an empty one to anyone who reaches the port, the sample's placeholder to anyone who has read
// the sample. The refusal names neither the token nor anything derived from it.
platform::Result<void> RequireOwnToken(const std::string& token, const cfgfile::Positions& where) {
  std::string_view weakness;
  if (token.empty()) {
    weakness = "is empty";
  } else if (token == kSampleSecurityToken) {
    weakness = "is the sample's placeholder";
  } else {
    return {};
  }
  return platform::Fail(platform::Sprintf(
      "%s %s: the task service would hand tasks, with their keys, to anyone who shows it; "
      "set a random token of 16 bytes or more, the same in the agent's and every worker's agent.conf, "
      "e.g. the output of: openssl rand -hex 32",
      where.Name("Agent", "SecurityToken"), weakness));
}

// The agent listens on the port and the worker connects to it; refused here, before the agent
// registers with the master, rather than by the listener or the dial after it.
platform::Result<void> RequireTcpPort(int64_t port, const cfgfile::Positions& where) {
  if (port >= 1 && port <= 65535) return {};
  return platform::Fail(platform::Sprintf("%s %d is not a TCP port (1 to 65535)",
                                          where.Name("Agent", "RPCServerListenPort"), port));
}

// A lease that runs out before the worker renews it hands its task out again while the
// transfer goes on: the object is copied once per hand-out and, at the last, reported failed
// as expired.
platform::Result<void> RequireLeaseLongerThanRenewal(const Configure& cfg, const cfgfile::Positions& where) {
  const int64_t lease = cfg.Agent.TaskExpireTime;
  const int64_t renewal = cfg.Worker.RenewTaskInterval;
  if (lease > 0 && lease > renewal) return {};
  const std::string bound =
      renewal > 0 ? platform::Sprintf("longer than [Worker] \"RenewTaskInterval\" %d", renewal) : "above 0";
  return platform::Fail(platform::Sprintf(
      "%s %d not valid, it must be %s: a task whose lease runs out while its transfer goes on is handed out again",
      where.Name("Agent", "TaskExpireTime"), lease, bound));
}

// A migration's buffer that holds less than nothing is always full: its object list is never read.
platform::Result<void> RequireBufferRoom(int64_t size, const cfgfile::Positions& where) {
  if (size >= 0) return {};
  return platform::Fail(platform::Sprintf("%s %d not valid, it must not be negative: no task would ever be buffered",
                                          where.Name("Agent", "LocalBufferTaskSize"), size));
}

// A negative budget admits nothing, and with a window of no length the dispatch would offer
// the task again at once, for ever.
platform::Result<void> RefuseNegativeBudgets(const FlowControlCfg& flow, const cfgfile::Positions& where) {
  const std::optional<RefusedBudget> refused = FirstRefusedBudget(flow, false, where);
  if (!refused) return {};
  return platform::Fail(refused->named + (refused->bucketEntry
                                              ? " not valid, its qps, bandwidth and interval must not be negative"
                                              : " not valid, it must not be negative"));
}

}  // namespace

std::optional<RefusedBudget> FirstRefusedBudget(const FlowControlCfg& flow, bool zeroRefused,
                                               const cfgfile::Positions& where) {
  const std::pair<const char*, int64_t> totals[] = {
      {"QPS", flow.QPS}, {"BandWidth", flow.BandWidth}, {"FlowControlInterval", flow.FlowControlInterval}};
  for (const auto& [key, value] : totals) {
    if (value > 0 || (value == 0 && !zeroRefused)) continue;
    return RefusedBudget{platform::Sprintf("%s %d", where.Name("FlowControl", key), value), false};
  }
  if (const auto entry = FirstNegativeBucketEntry(flow.BucketFlowControl)) {
    return RefusedBudget{platform::Sprintf("%s entry %q", where.Name("FlowControl", "BucketFlowControl", *entry),
                                           flow.BucketFlowControl[*entry]),
                         true};
  }
  return std::nullopt;
}

std::string FlowControlWarning(const FlowControlCfg& flow) {
  std::vector<std::string> closed;
  if (flow.QPS == 0) closed.emplace_back("\"QPS\"");
  if (flow.BandWidth == 0) closed.emplace_back("\"BandWidth\"");
  if (!closed.empty()) {
    return platform::Sprintf(
        "warning: [FlowControl] %s 0 (a missing key or section is 0): no transfer task is admitted and every "
        "migration waits, until a reload sets \"QPS\", \"BandWidth\" and \"FlowControlInterval\" above 0",
        closed.size() == 1 ? closed[0] + " is" : closed[0] + " and " + closed[1] + " are");
  }
  if (flow.FlowControlInterval == 0) {
    return "warning: [FlowControl] \"FlowControlInterval\" is 0: every check starts a new window, so \"QPS\" and "
           "\"BandWidth\" limit nothing";
  }
  return "";
}

platform::Result<void> Configure::CheckValid(const cfgfile::Positions& where) {
  if (auto ok = EnsureDirectory(where, "Log", "LogPath", Log.LogPath); !ok) return ok;
  if (Agent.Type == "agent") {
    if (auto ok = EnsureDirectory(where, "Agent", "DataPath", Agent.DataPath); !ok) return ok;
  }
  if (Server.Host.empty()) Server.Host = kBuiltinMasterEndpoint;
  if (Server.Path.empty()) Server.Path = kDefaultMasterPath;

  if (Agent.Type != "agent" && Agent.Type != "worker") {
    Print(platform::Sprintf("agent.type %s not valid, it's mast be agent or worker.\n", Agent.Type));
    return platform::Fail(platform::Sprintf("%s: conf check faild", where.Name("Agent", "Type")));
  }
  if (auto ok = RequireOwnToken(Agent.SecurityToken, where); !ok) return ok;
  if (auto ok = RequireTcpPort(Agent.RPCServerListenPort, where); !ok) return ok;
  if (Agent.Type == "agent") {
    if (auto ok = RequireLeaseLongerThanRenewal(*this, where); !ok) return ok;
    if (auto ok = RequireBufferRoom(Agent.LocalBufferTaskSize, where); !ok) return ok;
    if (auto ok = RefuseNegativeBudgets(FlowControl, where); !ok) return ok;
  }
  if (!logengine::isKnownLevel(Log.LogLevel)) {
    Log.LogLevel = "INFO";
    Print("\"LogLevel\" not corrent, set INFO default.\n");
  }
  if (Agent.MaxCpus < 2) {
    Agent.MaxCpus = kDefaultMaxCpus;
    Print("\"MaxCpus\" must granter than 1, set 8 default.\n");
  }
  RaiseToOne("DispatchConcurrency", Agent.DispatchConcurrency);
  RaiseToOne("FileSystemMaxCountPerfile", Agent.FileSystemMaxCountPerfile);
  FlowControl.BandWidth = utils::UnitOfMb2B(FlowControl.BandWidth);
  if (Agent.TaskUpdateMaxFailedNum <= 0) {
    Agent.TaskUpdateMaxFailedNum = kDefaultTaskUpdateMaxFailedNum;
    Print("set taskUpdateMaxFailedNum default to 1000");
  }
  if (Agent.StopGenWhenMaxRetry <= 0) {
    Agent.StopGenWhenMaxRetry = kDefaultStopGenWhenMaxRetry;
    Print("set stopGenWhenMaxRetry default to 20");
  }
  LoadBucketFowControl(FlowControl.BucketFlowControl);
  return {};
}

}  // namespace agent
