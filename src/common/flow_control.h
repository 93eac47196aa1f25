#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/coded_result.h"
#include "common/transfer_task.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/record_fields.h"

namespace common {

// One budget, or the usage charged against one in the current window (then QPS counts
// tasks and Bandwidth bytes).
struct QuotaCfg {
  int64_t QPS = 0;
  int64_t Bandwidth = 0;  // bytes per second
  int64_t FlowcontrolInterval = 0;  // window length, seconds
  friend bool operator==(const QuotaCfg&, const QuotaCfg&) = default;
  // As the %#v dumps of the dispatch and reload logs show it.
  RECORD_FIELDS(QPS, Bandwidth, FlowcontrolInterval)
  RECORD_DUMPED_AS("common.QuotaCfg")
};

using BucketQuotas = std::unordered_map<std::string, QuotaCfg>;

// The admission budget of one task type: overall, and per destination bucket. Bucket usage
// is charged and reset together with the overall window.
struct TaskTypeQuota {
  QuotaCfg totalQuota;
  QuotaCfg totalAddUp;
  BucketQuotas bucketQuota;
  BucketQuotas bucketAddUp;
  int64_t baseTimesecond = 0;  // start of the current window, monotonic seconds
};

// Admission control by tasks per second and bytes per second over an accounting window.
// `Check` runs inside the pool lock; every operation takes the flow-control lock, the last
// lock in the agent's order.
class FlowControl {
 public:
  FlowControl(QuotaCfg total, const platform::Clock& clock);

  // Admits (CodeOK) and charges one task, or refuses with CodeTaskQuotaReached.
  CodedResult Check(const TransferTask& task);
  // The earliest monotonic second at which a refused task passes, nothing else admitted
  // meanwhile, or none while a quota (0 or below) refuses it whatever the time.
  std::optional<int64_t> nextAdmission(const TransferTask& task) const;

  // A different quota starts a new window, carrying only what exceeded the old budget.
  platform::Result<void> setTotalQuota(QuotaCfg quota, TaskType type);
  // Installs a copy of the quota for the bucket with a fresh zero usage record.
  platform::Result<void> setBucketQuota(const std::string& bucket, QuotaCfg quota, TaskType type);
  platform::Result<void> clearBucketQuota(TaskType type);
  // Replaces every bucket quota in one step (usage from zero), so no check in between sees
  // the buckets unlimited.
  platform::Result<void> replaceBucketQuotas(const BucketQuotas& quotas, TaskType type);

  std::optional<QuotaCfg> getTotalQuota(TaskType type) const;
  std::optional<QuotaCfg> getBucketQuota(const std::string& bucket, TaskType type) const;

 private:
  static CodedResult CheckBucket(const QuotaCfg& quota, QuotaCfg& usage, int64_t elapsed, const TransferTask& task);
  // Whether a check at that monotonic second would admit the task, nothing else admitted
  // before it.
  static bool admitsAt(const TaskTypeQuota& quota, int64_t second, const TransferTask& task);
  // Starts a new window now, carrying what the one that ends charged beyond `elapsed` seconds
  // of its budget.
  void resetAddup(TaskTypeQuota& quota, int64_t elapsed) const;
  TaskTypeQuota* find(TaskType type);

  const platform::Clock& clock_;
  mutable std::mutex mu_;
  std::unordered_map<TaskType, TaskTypeQuota> quotaMap_;
};

}  // namespace common
