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

// Start-up ends the process on a stop signal, and the role about to take work hears of it, so
// it takes none; the main thread, once it waits, sees that signal at once, and later ones are
// absorbed.
TEST(StopSignals, EndStartUpAndTellTheRolesThenLeaveTheSignalsToTheMainThread) {
  ASSERT_TRUE(InstallStopSignals([](int signo) { ended_start_up.store(signo); }));
  ASSERT_EQ(std::raise(SIGQUIT), 0);
  for (auto waited = 0ms; ended_start_up.load() == 0 && waited < 10s; waited += 1ms) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(ended_start_up.exchange(0), SIGQUIT);

  EXPECT_FALSE(KeepStopSignalsForMain()) << "a role started after the signal would take work";
  EXPECT_EQ(WaitForStopSignal(), SIGQUIT);
  ASSERT_EQ(std::raise(SIGTERM), 0);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ended_start_up.load(), 0);
  EXPECT_EQ(WaitForStopSignal(), SIGQUIT);  // only the first counts
  EXPECT_TRUE(KeepStopSignalsForMain());
}

}  // namespace
}  // namespace agent_main
