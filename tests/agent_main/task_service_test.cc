// The agent's task service as a worker on another host meets it: on both IP families, and
// in a process that raised its descriptor limit so that the connection cap fits below it.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>

#include "common/task_records.h"
#include "common/task_server.h"
#include "platform/rpc/client.h"
#include "tests/agent_main/deployment.h"
#include "tests/fakes/ports/ports.h"

namespace fakes {
namespace {

using TaskService = Deployment;

// The "Max open files" soft and hard limits of a process.
std::pair<std::string, std::string> OpenFileLimits(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(limits, line);) {
    if (!line.starts_with("Max open files")) continue;
    std::istringstream fields(line.substr(std::string("Max open files").size()));
    std::string soft, hard;
    fields >> soft >> hard;
    return {soft, hard};
  }
  return {};
}

bool HasIPv6Loopback() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 loopback{};
  loopback.sin6_family = AF_INET6;
  loopback.sin6_addr = in6addr_loopback;
  const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

TEST_F(TaskService, ServesBothIPFamiliesFromAProcessWithItsDescriptorLimitRaised) {
  // The agent starts with a soft limit below its hard one.
  rlimit mine{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &mine), 0);
  if (mine.rlim_max <= 256) GTEST_SKIP() << "the hard descriptor limit leaves no room to lower the soft one";
  rlimit lowered = mine;
  lowered.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  auto agent = StartAgent(conf.Set("Agent", "MixWoker", "false"));
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &mine), 0);
  ASSERT_TRUE(Eventually([&] { return PortOpen(rpcPort); })) << agent->Out();

  const auto [soft, hard] = OpenFileLimits(agent->pid());
  EXPECT_FALSE(soft.empty());
  EXPECT_EQ(soft, hard);

  std::vector<std::string> hosts = {"127.0.0.1"};
  if (HasIPv6Loopback()) hosts.push_back("::1");
  for (const auto& host : hosts) {
    auto client = platform::rpc::Client::Dial(host, rpcPort, common::TaskRPCPath);
    ASSERT_TRUE(client.has_value()) << host << ": " << client.error().Message();
    common::GetTaskResponse fetched;
    const common::GetTaskRequest ask{1, conf.Get("Agent", "SecurityToken"), host};
    EXPECT_TRUE((*client)->Call("TaskServer.GetTask", ask, fetched)) << host;
  }
  agent->Signal(SIGTERM);
  EXPECT_EQ(agent->Wait().exitStatus, 1);
}

}  // namespace
}  // namespace fakes
