#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "mig_worker/task_client.h"

namespace worker {

// Renews one running transfer's lease every `period`, the first time one period after it
// starts, until it is destroyed. Renewal failures are only logged: they never change the
// transfer's result.
class LeaseRenewal {
 public:
  LeaseRenewal(MigrationClient& client, std::string taskID, uint32_t logID, std::chrono::milliseconds period);
  // Stops the renewals; a renewal call under way is waited for.
  ~LeaseRenewal() = default;
  LeaseRenewal(const LeaseRenewal&) = delete;
  LeaseRenewal& operator=(const LeaseRenewal&) = delete;

 private:
  std::jthread thread_;
};

}  // namespace worker
