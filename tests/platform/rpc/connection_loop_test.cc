#include "platform/rpc/connection_loop.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "tests/fakes/clock/manual_clock.h"
#include "tests/platform/rpc/rpc_fixture.h"

namespace platform::rpc {
namespace {

using testing::Eventually;
using testing::kPath;

class Logged {
 public:
  ServerLog Sink() {
    return [this](const std::string& text) {
      std::lock_guard lock(mu_);
      lines_.push_back(text);
    };
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// The listener's descriptor number is made to name a socket epoll was never told of, while the
// listening socket stays open under another number: the watch after the next accept fails.
// Accepting pauses, the failure is logged, and once the listener can be watched again the
// connection that waited is accepted.
TEST(ConnectionLoopTest, AListenerThatCannotBeWatchedIsWatchedAgainAfterAPause) {
  fakes::ManualClock clock(1'700'000'000);
  Logged logged;
  auto listener = ListenTcp("127.0.0.1", 0);
  ASSERT_TRUE(listener) << listener.error().Message();
  const int fd = listener->fd();
  const auto port = LocalPort(fd);
  ASSERT_TRUE(port);
  ConnectionLoop loop(std::string(kPath), ServerLimits{}, clock, [](ConnectionLoop::Call) {}, logged.Sink());
  ASSERT_TRUE(loop.Start(std::move(*listener), 1));

  const Socket listening(::dup(fd));
  const Socket stranger(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  ASSERT_TRUE(listening.valid() && stranger.valid());
  ASSERT_EQ(::dup2(stranger.fd(), fd), fd);
  auto waiting = DialTcp("127.0.0.1", *port);
  ASSERT_TRUE(waiting) << waiting.error().Message();
  ASSERT_TRUE(Eventually([&] { return !logged.Lines().empty(); }));
  EXPECT_EQ(logged.Lines()[0], "rpc: cannot watch the listener: No such file or directory; trying again every 100 ms");
  EXPECT_EQ(loop.Stats().connections, 0u);

  ASSERT_EQ(::dup2(listening.fd(), fd), fd);
  clock.Advance(std::chrono::milliseconds(100));
  ASSERT_TRUE(Eventually([&] { return loop.Stats().connections == 1; }));
  EXPECT_EQ(logged.Lines(), (std::vector<std::string>{
                                "rpc: cannot watch the listener: No such file or directory; trying again every 100 ms",
                                "rpc: watching the listener again"}));
  loop.Stop();
}

}  // namespace
}  // namespace platform::rpc
