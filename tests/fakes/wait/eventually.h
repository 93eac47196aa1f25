#pragma once

#include <chrono>
#include <thread>

namespace fakes {

// Polls `condition` every `poll` until it holds or `timeout` passes; whether it held. The
// condition is asked once more after the last wait, so a slow machine's late success counts.
template <class Condition>
bool Eventually(Condition&& condition, std::chrono::milliseconds timeout = std::chrono::seconds(20),
                std::chrono::milliseconds poll = std::chrono::milliseconds(50)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace fakes
