#include "tests/fakes/agent_run/agent_conf.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>

#include "tests/fakes/master/fake_master.h"

namespace fakes {

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return addr;
}

}  // namespace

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
      {"Agent", "SecurityToken", "e2e-token"},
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

AgentConf& AgentConf::Remove(const std::string& section, const std::string& key) {
  std::erase_if(entries_, [&](const Entry& e) { return e.section == section && e.key == key; });
  return *this;
}

AgentConf& AgentConf::Set(const std::string& section, const std::string& key, const std::string& value) {
  Remove(section, key);
  return Add(section, key, value);
}

AgentConf& AgentConf::Add(const std::string& section, const std::string& key, const std::string& value) {
  entries_.push_back({section, key, value});
  return *this;
}

std::string AgentConf::Render() const {
  std::vector<std::string> order;
  std::map<std::string, std::string> bodies;
  for (const auto& e : entries_) {
    if (!bodies.contains(e.section)) order.push_back(e.section);
    bodies[e.section] += e.key + " = \"" + e.value + "\"\n";
  }
  std::string text;
  for (const auto& section : order) text += "[" + section + "]\n" + bodies[section] + "\n";
  return text;
}

int FreePort() {
  // Below the kernel's default range for the local ports of outgoing connections: a port
  // handed out here and not yet listened on cannot be taken by one of the many connections
  // that tests running beside this one open meanwhile. Each process walks the range from
  // its own start, so two of them rarely try the same port at once.
  constexpr int kFirst = 20000;
  constexpr int kCount = 32768 - kFirst;
  static std::atomic<int> next{static_cast<int>(static_cast<int64_t>(::getpid()) * 7919 % kCount)};
  for (int tries = 0; tries < kCount; ++tries) {
    const int port = kFirst + next.fetch_add(1) % kCount;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);  // as the agent's listener
    const sockaddr_in addr = Loopback(port);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (bound) return port;
  }
  return 0;
}

bool PortOpen(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in addr = Loopback(port);
  const bool open = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return open;
}

}  // namespace fakes
