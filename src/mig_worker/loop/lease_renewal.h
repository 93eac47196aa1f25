#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "mig_worker/loop/task_client.h"

namespace worker {

// Renews the leases of the running transfers, each every `period`, the first time one period
// after it was added, on one thread for all of them. Renewal failures are only logged: they
// never change a transfer's result.
class LeaseRenewer {
 public:
  LeaseRenewer(MigrationClient& client, std::chrono::milliseconds period);
  // Stops the renewals; a renewal call under way is waited for.
  ~LeaseRenewer() = default;
  LeaseRenewer(const LeaseRenewer&) = delete;
  LeaseRenewer& operator=(const LeaseRenewer&) = delete;

  // A handle for Remove.
  uint64_t Add(std::string taskID, uint32_t logID);
  // Ends the renewals of one lease; returns once no renewal of it is under way, so none
  // reaches the agent after the transfer's result.
  void Remove(uint64_t lease);

 private:
  using Clock = std::chrono::steady_clock;
  struct Lease {
    std::string taskID;
    uint32_t logID = 0;
    Clock::time_point due;
  };

  void renewDue(std::stop_token stop);

  MigrationClient& client_;
  const std::chrono::milliseconds period_;
  std::mutex mu_;
  std::condition_variable_any changed_;
  std::map<uint64_t, Lease> leases_;
  std::set<std::pair<Clock::time_point, uint64_t>> schedule_;
  uint64_t lastLease_ = 0;
  uint64_t renewing_ = 0;  // the lease whose renewal call is under way; 0 for none
  std::jthread thread_;  // last: it starts once the rest is built
};

// One running transfer's lease, renewed while the holder lives.
class LeaseRenewal {
 public:
  LeaseRenewal(LeaseRenewer& renewer, std::string taskID, uint32_t logID)
      : renewer_(renewer), lease_(renewer.Add(std::move(taskID), logID)) {}
  ~LeaseRenewal() { renewer_.Remove(lease_); }
  LeaseRenewal(const LeaseRenewal&) = delete;
  LeaseRenewal& operator=(const LeaseRenewal&) = delete;

 private:
  LeaseRenewer& renewer_;
  const uint64_t lease_;
};

}  // namespace worker
