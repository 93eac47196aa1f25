/*
 * Runs one loop on a jthread: sleep one period, renew the task's lease through the client, log the
 * outcome. The loop ends when the stop requested by the jthread's destructor ends a sleep. The
 * client is held by reference, so it must outlive the renewal.
 */
#include "mig_worker/lease_renewal.h"

#include <utility>

#include "common/codes.h"
#include "logging/workerlog/log.h"
#include "mig_worker/interruptible_sleep.h"

namespace worker {

LeaseRenewal::LeaseRenewal(MigrationClient& client, std::string taskID, uint32_t logID,
                           std::chrono::milliseconds period)
    : thread_([&client, taskID = std::move(taskID), logID, period](std::stop_token stop) {
        while (SleepUnlessStopped(stop, period)) {
          if (auto renewed = client.renewTask(common::MigrationTaskType, taskID); !renewed) {
            workerlog::log::Logger.Error("[logid:%d] renew task error: %s", logID, renewed.error().Message());
          } else {
            workerlog::log::Logger.Trace("[logid:%d] renew task success", logID);
          }
        }
      }) {}

}  // namespace worker
