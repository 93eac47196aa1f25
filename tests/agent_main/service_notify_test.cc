// The service manager's notification: READY=1 once start-up has succeeded, through the socket
// NOTIFY_SOCKET names (a path or an abstract name), and nothing when start-up fails.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/agent_main/deployment.h"

namespace fakes {
namespace {

// The service manager's end: a datagram socket bound to name ("@..." in the abstract
// namespace), named to the agents started while it exists.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& name) : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    if (name[0] == '@') address.sun_path[0] = '\0';
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0;
    ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
  }
  ~NotifySocket() {
    ::unsetenv("NOTIFY_SOCKET");
    ::close(fd_);
  }

  bool bound() const { return bound_; }
  // The messages received so far, in order.
  const std::vector<std::string>& Messages() {
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0;) received_.emplace_back(buffer, n);
    return received_;
  }
  bool WaitFor(const std::string& message) {
    return Eventually([&] {
      for (const auto& m : Messages()) {
        if (m == message) return true;
      }
      return false;
    });
  }

 private:
  int fd_;
  bool bound_ = false;
  std::vector<std::string> received_;
};

using ServiceNotify = Deployment;

TEST_F(ServiceNotify, ReadyIsToldOnceStartUpSucceededAndStoppingOnTheStopSignal) {
  for (const std::string& name : {dir.File("notify"), "@mig-notify-" + std::to_string(::getpid())}) {
    SCOPED_TRACE(name);
    NotifySocket socket(name);
    ASSERT_TRUE(socket.bound());
    auto agent = StartAgent(conf);
    ASSERT_TRUE(socket.WaitFor("READY=1")) << agent->Out();
    // Both roles had started when it came (their lines reach the files a moment later).
    EXPECT_TRUE(PortOpen(rpcPort));
    EXPECT_TRUE(Eventually([&] { return Log("agent.log").find("agent start success") != std::string::npos; }));
    EXPECT_TRUE(Eventually([&] { return Log("worker.log.wf").find("agent-worker start") != std::string::npos; }));
    agent->Signal(SIGTERM);
    EXPECT_EQ(agent->Wait().exitStatus, 1);
    EXPECT_EQ(socket.Messages(), (std::vector<std::string>{"READY=1", "STOPPING=1"}));
  }
}

TEST_F(ServiceNotify, NothingIsToldWhenStartUpFails) {
  NotifySocket socket(dir.File("notify"));
  ASSERT_TRUE(socket.bound());
  master.QueueAnswer(MasterAction::kInitialization, ScriptedAnswer::Status(2, "user has no tasks"));
  const Finished refused = StartAgent(conf)->Wait();
  EXPECT_EQ(refused.exitStatus, 1);
  const Finished badWorker = StartAgent(conf.Set("Worker", "MaxConcurrency", "0"))->Wait();
  EXPECT_EQ(badWorker.exitStatus, 1);
  EXPECT_TRUE(socket.Messages().empty()) << socket.Messages().front();
}

}  // namespace
}  // namespace fakes
