#pragma once

#include <string>

#include "common/task_info.h"
#include "mig_worker/budget/quota.h"
#include "mig_worker/loop/lease_renewal.h"
#include "mig_worker/loop/online_tasks.h"
#include "mig_worker/loop/task_client.h"

namespace worker {

// What a transfer thread shares with the worker loop.
struct TransferServices {
  MigrationClient& client;
  OnlineTasks& onlineTasks;
  LeaseRenewer& leases;
  std::string clientIP;
};

// Carries one task from its keys to the result report and the access-log line. `charges`
// holds the byte charge the fetch loop took (none yet for an HTTP source, whose size is
// known only after set-up); every charge is given back when the thread ends.
void doTask(common::TaskInfo taskInfo, QuotaCharges charges, const TransferServices& services);

}  // namespace worker
