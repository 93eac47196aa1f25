#include "agent_main/drain.h"

#include <cstdint>
#include <thread>

#include "logging/workerlog/log.h"
#include "mig_worker/setup/static_init.h"

namespace agent_main {

void DrainTransfers(bool withWorker, std::chrono::seconds timeout) {
  auto& log = workerlog::log::Logger;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (std::chrono::steady_clock::now() >= deadline) {
      log.Info("context time out done");
      return;
    }
    // Without a worker there are no slots at all.
    const int64_t held = withWorker ? worker::MaxConcurrencyCh().Held() : 0;
    log.Info("now mig_worker concurrency chan len is: %d, waiting...", held);
    if (withWorker && held == 0) return;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

}  // namespace agent_main
