#include "mig_worker/loop/lease_renewal.h"

#include "common/codes.h"
#include "logging/workerlog/log.h"

namespace worker {

LeaseRenewer::LeaseRenewer(MigrationClient& client, std::chrono::milliseconds period)
    : client_(client), period_(period), thread_([this](std::stop_token stop) { renewDue(stop); }) {}

uint64_t LeaseRenewer::Add(std::string taskID, uint32_t logID) {
  std::lock_guard lock(mu_);
  const uint64_t lease = ++lastLease_;
  const Clock::time_point due = Clock::now() + period_;
  leases_.emplace(lease, Lease{std::move(taskID), logID, due});
  // Every lease is due one period after it was added, so a new one is never due before those
  // already scheduled: the renewal thread needs waking only when it waits for a first lease.
  // A wake per transfer would cost a small object's transfer a context switch or two.
  const bool first = schedule_.empty();
  schedule_.emplace(due, lease);
  if (first) changed_.notify_all();
  return lease;
}

void LeaseRenewer::Remove(uint64_t lease) {
  std::unique_lock lock(mu_);
  if (auto found = leases_.find(lease); found != leases_.end()) {
    // The renewal thread, waiting for the removed lease's due time, finds it gone then.
    schedule_.erase({found->second.due, lease});
    leases_.erase(found);
  }
  changed_.wait(lock, [&] { return renewing_ != lease; });
}

void LeaseRenewer::renewDue(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    if (schedule_.empty()) {
      changed_.wait(lock, stop, [this] { return !schedule_.empty(); });
      continue;
    }
    const auto [due, lease] = *schedule_.begin();
    if (Clock::now() < due) {
      // Woken by the stop, or at the due time of a lease that may have been removed since;
      // the loop looks again.
      changed_.wait_until(lock, stop, due, [] { return false; });
      continue;
    }
    schedule_.erase(schedule_.begin());
    Lease& renewed = leases_.at(lease);
    const std::string taskID = renewed.taskID;
    const uint32_t logID = renewed.logID;
    renewing_ = lease;
    lock.unlock();
    auto called = client_.renewTask(common::MigrationTaskType, taskID);
    if (!called) {
      workerlog::log::Logger.Error("[logid:%d] renew task error: %s", logID, called.error().Message());
    } else {
      workerlog::log::Logger.Trace("[logid:%d] renew task success", logID);
    }
    lock.lock();
    renewing_ = 0;
    // The next renewal one period after this one ended, as a transfer that renewed its own
    // lease between pauses would.
    if (auto still = leases_.find(lease); still != leases_.end()) {
      still->second.due = Clock::now() + period_;
      schedule_.emplace(still->second.due, lease);
    }
    changed_.notify_all();
  }
}

}  // namespace worker
