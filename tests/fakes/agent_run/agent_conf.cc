/*
 * Builds the text of an agent.conf for tests as an ordered list of (section, key, value) entries.
 * The constructor fills in a complete configuration, and Set, Add and Remove then edit it. Get and
 * Render read the list: Get returns the last matching value, and Render groups entries by section
 * in order of first appearance. A key may hold several values, so Set first removes every entry
 * for the key and then appends one new entry.
 */
#include "tests/fakes/agent_run/agent_conf.h"

#include <algorithm>
#include <map>
#include <random>

#include "tests/fakes/master/fake_master.h"

namespace fakes {
namespace {

// 32 hexadecimal digits, as an operator would make one.
std::string RandomToken() {
  // std::random_device is used directly for each digit, so every AgentConf gets a different token,
  // with no seeding to repeat across runs.
  std::random_device random;
  std::uniform_int_distribution<int> digit(0, 15);
  std::string token(32, '0');
  // Each of the 32 characters is filled from a 16-digit table indexed by a draw from 0 to 15.
  for (char& c : token) c = "0123456789abcdef"[digit(random)];
  return token;
}

}  // namespace

// The port is converted to text once, because every value is stored as a string and rendered
// quoted.
AgentConf::AgentConf(const std::string& dir, int rpcPort, const std::string& masterEndpoint) {
  const std::string port = std::to_string(rpcPort);
  entries_ = {
      {"Account", "AccessKeyID", "agent-ak"},
      {"Account", "SecretAccessKey", "agent-sk"},
      {"Log", "LogPath", dir + "/log"},
      {"Log", "LogLevel", "TRACE"},
      {"Log", "LogSave", "2"},
      {"Server", "Host", masterEndpoint},
      {"Server", "Path", kFakeMasterPath},
      {"Agent", "Type", "agent"},
      {"Agent", "MixWoker", "true"},
      {"Agent", "MaxCpus", "4"},
      {"Agent", "RPCServerListenPort", port},
      {"Agent", "DispatchConcurrency", "2"},
      {"Agent", "LocalBufferTaskSize", "100"},
      {"Agent", "OnlineTaskMaxNum", "100"},
      {"Agent", "TaskExpireTime", "30"},
      {"Agent", "DispatchMaxRetryTimes", "3"},
      {"Agent", "SecurityToken", RandomToken()},
      {"Agent", "DataPath", dir + "/data"},
      {"Agent", "TaskUpdateMaxFailedNum", "100"},
      {"Agent", "StopGenWhenMaxRetry", "20"},
      {"Agent", "ConfAutoLoadInterval", "0"},
      {"Agent", "FileSystemMaxCountPerfile", "100"},
      {"Worker", "AgentServer", "127.0.0.1"},
      {"Worker", "ShutdownTimeout", "5"},
      {"Worker", "RenewTaskInterval", "5"},
      {"Worker", "RPCRequestInterval", "100"},
      {"Worker", "RPCFreeRequestInterval", "200"},
      {"Worker", "MaxConcurrency", "4"},
      {"Worker", "MaxBandWidth", "1000"},
      {"Worker", "RPCRequestMaxTasks", "10"},
      {"Worker", "MigrateMaxRetryTimes", "2"},
      {"Worker", "MultiMaxConcurrency", "2"},
      {"Worker", "BlockSize", "1048576"},
      {"Worker", "ConnectTimeout", "2"},
      {"Worker", "KeepAlive", "30"},
      {"Worker", "IdleConnTimeout", "30"},
      {"Worker", "TLSHandshakeTimeout", "5"},
      {"Worker", "ResponseHeaderTimeout", "10"},
      {"Worker", "GetValidAddrsMaxNum", "4"},
      {"Worker", "MaxIdleConns", "16"},
      {"Worker", "MaxIdleConnsPerHost", "8"},
      {"Worker", "MaxMemUsed", "1"},
      // 0 would mean 15 GiB of free memory before every read, which a loaded test machine
      // does not always have; the transfers would then wait instead of running.
      {"Worker", "MemUsedThreshHold", "1"},
      {"FlowControl", "QPS", "1000"},
      {"FlowControl", "BandWidth", "1000"},
      {"FlowControl", "FlowControlInterval", "1"},
  };
}

// Removes every entry for section.key, not only the first, so a multi-valued key disappears
// entirely; a missing key leaves the list unchanged.
AgentConf& AgentConf::Remove(const std::string& section, const std::string& key) {
  std::erase_if(entries_, [&](const Entry& e) { return e.section == section && e.key == key; });
  return *this;
}

std::string AgentConf::Get(const std::string& section, const std::string& key) const {
  // Scanning backwards returns the most recently appended value, which is the one Set or Add wrote
  // last.
  for (auto e = entries_.rbegin(); e != entries_.rend(); ++e) {
    if (e->section == section && e->key == key) return e->value;
  }
  return "";
}

// The new entry lands at the end of the list. For example, Set("Log","LogLevel","INFO") makes Log
// render as LogPath, LogSave, LogLevel.
AgentConf& AgentConf::Set(const std::string& section, const std::string& key, const std::string& value) {
  Remove(section, key);
  return Add(section, key, value);
}

AgentConf& AgentConf::Add(const std::string& section, const std::string& key, const std::string& value) {
  entries_.push_back({section, key, value});
  return *this;
}

// Output looks like [Section] followed by key = "value" lines and a blank line; sections keep
// their first-seen order even when their entries are interleaved.
std::string AgentConf::Render() const {
  std::vector<std::string> order;
  std::map<std::string, std::string> bodies;
  for (const auto& e : entries_) {
    // This is checked before the += below creates the map entry, so each section is pushed to
    // order exactly once.
    if (!bodies.contains(e.section)) order.push_back(e.section);
    bodies[e.section] += e.key + " = \"" + e.value + "\"\n";
  }
  std::string text;
  for (const auto& section : order) text += "[" + section + "]\n" + bodies[section] + "\n";
  return text;
}

}  // namespace fakes
