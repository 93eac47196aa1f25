/*
 * Supplies the process-wide steady clock as a ServerClock, created once on first use and never
 * destroyed.
 */
#include "platform/rpc/server_clock.h"

namespace platform::rpc {
namespace {

class SteadyClock final : public ServerClock {
 public:
  Clock::time_point Now() const override { return Clock::now(); }
};

}  // namespace

const ServerClock& SteadyServerClock() {
  static const SteadyClock* const clock = new SteadyClock();
  return *clock;
}

}  // namespace platform::rpc
