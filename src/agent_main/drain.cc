#include "agent_main/drain.h"

#include <algorithm>
#include <cstdint>
#include <thread>

#include "agent_main/worker_role.h"
#include "logging/workerlog/log.h"
#include "mig_worker/setup/static_init.h"

namespace agent_main {

void DrainTransfers(bool withWorker, std::chrono::seconds timeout) {
  auto& log = workerlog::log::Logger;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      log.Info("context time out done");
      if (withWorker) HandBackWorkerTasks();
      return;
    }
    // Without a worker there are no slots at all.
    const int64_t held = withWorker ? worker::MaxConcurrencyCh().Held() : 0;
    log.Info("now mig_worker concurrency chan len is: %d, waiting...", held);
    // A task the worker gives back holds no slot, yet its result is still on its way.
    if (withWorker && WaitUntilWorkerIdle(std::chrono::milliseconds(0))) return;
    const auto pause = std::min<std::chrono::steady_clock::duration>(std::chrono::seconds(1), deadline - now);
    if (withWorker) {
      WaitUntilWorkerIdle(std::chrono::duration_cast<std::chrono::milliseconds>(pause));
    } else {
      std::this_thread::sleep_for(pause);
    }
  }
}

}  // namespace agent_main
