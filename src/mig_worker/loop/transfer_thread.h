#pragma once

#include <stop_token>
#include <string>

#include "common/task_info.h"
#include "mig_worker/budget/quota.h"
#include "mig_worker/loop/held_tasks.h"
#include "mig_worker/loop/task_client.h"

namespace worker {

// What a transfer thread shares with the worker loop.
struct TransferServices {
  MigrationClient& client;
  std::string clientIP;
  // The worker's stop: from then on no transfer starts, and a task whose transfer would have
  // to wait for a quota goes back to the task service.
  std::stop_token stopping;
};

// Carries one task from its keys to the result report and the access-log line. `charges`
// holds the byte charge the fetch loop took (none yet for an HTTP source, whose size is
// known only after set-up) and takes the others; the caller gives them back after this
// returns. The result is sent only when `held` still has the right to send it: a shutdown
// may have handed the task back meanwhile.
void doTask(common::TaskInfo taskInfo, QuotaCharges& charges, HeldTasks::Handle& held,
            const TransferServices& services);

}  // namespace worker
