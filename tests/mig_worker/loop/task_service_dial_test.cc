/*
 * Tests the worker's start-up connection to the agent's task service. A loopback agent runs a real
 * task pool and service; the fixture drives ConnectAtStartUp with a scripted dial function and a
 * pause hook that records each pause and advances a manual clock instead of sleeping. The tests
 * check the growing pauses, giving up with the last dial error once the window has passed, ending
 * at once on a stop request or a refused token, and ShowToken against a server with no task
 * methods.
 */
#include "mig_worker/loop/task_service_dial.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "common/task_manager.h"
#include "common/task_rpc.h"
#include "common/task_server.h"
#include "platform/rpc/server.h"
#include "tests/fakes/clock/manual_clock.h"
#include "tests/mig_worker/loop/loopback_listen.h"

namespace worker {
namespace {

using namespace std::chrono_literals;
using Connection = std::shared_ptr<platform::rpc::Client>;

// Largest int64_t, passed as the first two of the pool's three limits.
constexpr int64_t kUnbounded = std::numeric_limits<int64_t>::max();

// The agent's task service on loopback, with the token "token".
class Agent {
 public:
  // Members are declared pool, service, address, server, so the pool exists before the service
  // that takes it by reference, and the server is built last.
  Agent()
      : pool_(common::TaskManager::NewTaskManager(100, {kUnbounded, kUnbounded, 60})),
        service_("token", *pool_),
        server_(std::string(common::TaskRPCPath)) {
    // Handlers are registered before the server starts listening, so its first call already finds
    // them.
    common::RegisterTaskServer(server_, service_);
    addr_ = testing::ListenOnLoopback(server_);
  }
  const std::string& addr() const { return addr_; }

 private:
  std::unique_ptr<common::TaskManager> pool_;
  common::TaskServer service_;
  std::string addr_;
  platform::rpc::Server server_;  // last: its threads end before what the handlers use goes
};

// A start-up whose pauses move a clock of the test's instead of waiting, and that counts its
// dials, of which the first `failures` fail.
class StartUp : public ::testing::Test {
 protected:
  // The dial function captures `failures` by value and counts into dials_, so each Connect sees a
  // fresh fixture's count. The pause hook returns false once a stop was requested.
  platform::Result<Connection> Connect(const std::string& token, int failures) {
    StartUpPatience patience{.stop = stop_.get_token(),
                             .pause = [this](std::stop_token stop, std::chrono::milliseconds pause) {
                               pauses_.push_back(pause);
                               clock_.Advance(pause);
                               return !stop.stop_requested();
                             }};
    return ConnectAtStartUp(agent_.addr(), [=, this]() -> platform::Result<Connection> {
      // With failures 4, dials 1 to 4 fail and dial 5 reaches the agent.
      if (++dials_ > failures) return DialTaskService(agent_.addr());
      // A stop is only ever requested during a failing dial, when dials_ equals stop_at_.
      if (dials_ == stop_at_) stop_.request_stop();
      return platform::Fail("dial tcp: connection reset by peer");
    }, token, patience, clock_);
  }

  Agent agent_;
  fakes::ManualClock clock_{1'700'000'000};
  std::vector<std::chrono::milliseconds> pauses_;
  int dials_ = 0;
  int stop_at_ = 0;  // the dial during which the stop comes; 0: none
  std::stop_source stop_;
};

TEST_F(StartUp, TriesAgainWithGrowingPausesUntilTheTaskServiceTakesTheToken) {
  auto connected = Connect("token", 4);
  ASSERT_TRUE(connected) << connected.error().Message();
  // Four failed dials leave four pauses, doubling from 100 ms, before the fifth dial succeeds.
  EXPECT_EQ(pauses_, (std::vector<std::chrono::milliseconds>{100ms, 200ms, 400ms, 800ms}));
  EXPECT_EQ(ShowToken(**connected, "token").value(), TokenCheck::kTaken);
}

TEST_F(StartUp, GivesUpWithTheLastErrorOnceTheWindowHasPassed) {
  auto connected = Connect("token", 1000);
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().Message(), "dial tcp: connection reset by peer");
  // The pauses double up to 5 s, and the last one ends with the window.
  EXPECT_EQ(pauses_, (std::vector<std::chrono::milliseconds>{100ms, 200ms, 400ms, 800ms, 1600ms, 3200ms, 5s, 5s, 5s,
                                                             5s, 3700ms}));
  EXPECT_EQ(dials_, 12);
}

TEST_F(StartUp, AStopEndsTheTriesAtOnce) {
  stop_at_ = 3;
  EXPECT_FALSE(Connect("token", 1000));
  EXPECT_EQ(dials_, 3);
}

// The error names the setting, not the token value. The one successful dial is followed by no
// pause.
TEST_F(StartUp, ARefusedTokenEndsTheTriesAtOnceNamingTheSettingOnly) {
  auto connected = Connect("not-the-token", 0);
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().Message(),
            "the task service at " + agent_.addr() + " refuses this worker's \"SecurityToken\": it must be the agent's own");
  EXPECT_EQ(dials_, 1);
  EXPECT_TRUE(pauses_.empty());
}

// A server with no task methods registered makes ShowToken return a value of kUnknown rather than
// an error.
TEST(ShowToken, AnAgentWithoutTheCheckLeavesItUnknown) {
  platform::rpc::Server older{std::string(common::TaskRPCPath)};
  const std::string addr = testing::ListenOnLoopback(older);
  auto connection = DialTaskService(addr);
  ASSERT_TRUE(connection);
  EXPECT_EQ(ShowToken(**connection, "token").value(), TokenCheck::kUnknown);
}

}  // namespace
}  // namespace worker
