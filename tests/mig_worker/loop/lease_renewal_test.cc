/*
 * Tests that a LeaseRenewer keeps renewing each registered LeaseRenewal through the agent at its
 * interval, stops renewing one once it is destroyed, and keeps renewing the others when one
 * renewal fails. The fake agent counts renewals per task id under a mutex and wakes waiters on
 * each one, so the test waits on counts rather than sleeping.
 */
#include "mig_worker/loop/lease_renewal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace worker {
namespace {

using namespace std::chrono_literals;

// Counts the renewals of each task; a renewal of "refused" fails, as the agent's refusal would.
class CountingAgent final : public MigrationClient {
 public:
  std::vector<common::TaskInfo> getTask(int64_t) override { return {}; }
  platform::Result<void> notifyTask(const common::CompleteTaskRequest&, common::CompleteTaskResponse&) override {
    return {};
  }
  platform::Result<void> renewTask(common::TaskType, const std::string& taskID) override {
    std::lock_guard lock(mu_);
    ++renewals_[taskID];
    renewed_.notify_all();
    // The count is taken before failing, so the refused task's attempts still show.
    if (taskID == "refused") return platform::Fail("tranfer_id refused not found in online task");
    return {};
  }

  int Renewals(const std::string& taskID) {
    std::lock_guard lock(mu_);
    return renewals_[taskID];
  }
  // Waits until taskID was renewed `count` times in all.
  bool WaitForRenewals(const std::string& taskID, int count) {
    std::unique_lock lock(mu_);
    return renewed_.wait_for(lock, 10s, [&] { return renewals_[taskID] >= count; });
  }

 private:
  std::mutex mu_;
  std::condition_variable renewed_;
  std::map<std::string, int> renewals_;
};

TEST(LeaseRenewerTest, EveryLeaseIsRenewedUntilRemovedAndARefusalStopsNone) {
  CountingAgent agent;
  LeaseRenewer renewer(agent, 1ms);
  // Held in an optional so reset() ends this one renewal mid-test while the other two stay
  // registered.
  std::optional<LeaseRenewal> removed(std::in_place, renewer, "removed", 1);
  LeaseRenewal refused(renewer, "refused", 2);
  LeaseRenewal kept(renewer, "kept", 3);

  ASSERT_TRUE(agent.WaitForRenewals("removed", 3));
  removed.reset();
  // Taken right after the reset: three more renewals of "kept" later, this count must not have
  // grown.
  const int renewalsWhenRemoved = agent.Renewals("removed");
  ASSERT_TRUE(agent.WaitForRenewals("kept", agent.Renewals("kept") + 3));
  EXPECT_TRUE(agent.WaitForRenewals("refused", 3));
  EXPECT_EQ(agent.Renewals("removed"), renewalsWhenRemoved);
}

}  // namespace
}  // namespace worker
