#include "agent_main/stop_signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

namespace agent_main {
namespace {

using namespace std::chrono_literals;

std::atomic<int> ended_start_up{0};

// Start-up ends the process on a stop signal; once the loops run, the signal waits for the
// main thread, which then stops the roles in order, even when it arrives before the wait.
TEST(StopSignals, EndStartUpUntilTheRolesRunThenWaitForTheMainThread) {
  ASSERT_TRUE(InstallStopSignals([](int signo) { ended_start_up.store(signo); }));
  ASSERT_EQ(std::raise(SIGQUIT), 0);
  for (auto waited = 0ms; ended_start_up.load() == 0 && waited < 10s; waited += 1ms) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(ended_start_up.exchange(0), SIGQUIT);

  KeepStopSignalsForMain();
  ASSERT_EQ(std::raise(SIGTERM), 0);
  ASSERT_EQ(std::raise(SIGQUIT), 0);  // only the first counts
  EXPECT_EQ(WaitForStopSignal(), SIGTERM);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ended_start_up.load(), 0);
}

}  // namespace
}  // namespace agent_main
