#include "common/flow_control.h"

#include <algorithm>

#include "platform/sprintf.h"
#include "utils/saturating.h"

namespace common {
namespace {

struct WindowMessages {
  const char* qps;
  const char* bandwidth;
};
constexpr WindowMessages kTotalMessages = {"task qps reach quota", "task bandwith reach quota"};
constexpr WindowMessages kBucketMessages = {"bucket level task qps reach quota",
                                            "bucket level task bandwith reach quota"};

// The allowance grows by one second's budget with every whole second of the window. An
// object at least as large as the whole allowance counts only as the room left, so one
// large object passes while the window has any room.
CodedResult ChargeWindow(const QuotaCfg& quota, QuotaCfg& usage, int64_t elapsed, int64_t object_size,
                         const WindowMessages& messages) {
  const int64_t seconds = utils::SaturatingAdd(elapsed, 1);
  if (utils::SaturatingAdd(usage.QPS, 1) > utils::SaturatingMul(seconds, quota.QPS)) {
    return {CodeTaskQuotaReached, messages.qps};
  }
  const int64_t allowance = utils::SaturatingMul(seconds, quota.Bandwidth);
  const int64_t room = utils::SaturatingSub(allowance, usage.Bandwidth);
  const int64_t tested = object_size >= allowance && room > 0 ? room : object_size;
  if (utils::SaturatingAdd(usage.Bandwidth, tested) > allowance) return {CodeTaskQuotaReached, messages.bandwidth};
  usage.QPS = utils::SaturatingAdd(usage.QPS, 1);
  usage.Bandwidth = utils::SaturatingAdd(usage.Bandwidth, object_size);
  return {};
}

// What a new window starts from: no tasks, and the bytes beyond what the seconds of the
// window that ends allowed. An object larger than the allowance is admitted whole (it must
// never starve), so without this the windows after it would be forgiven its excess and large
// objects would run at one per window whatever the budget. A window of no length limits
// nothing and carries nothing.
QuotaCfg CarriedUsage(int64_t bandwidth, const QuotaCfg& usage, int64_t elapsed, int64_t interval) {
  QuotaCfg carried;
  if (interval > 0 && bandwidth > 0) {
    carried.Bandwidth =
        std::max<int64_t>(0, utils::SaturatingSub(usage.Bandwidth, utils::SaturatingMul(elapsed, bandwidth)));
  }
  return carried;
}

// Seconds until the budget has paid off what a usage record exceeds: none left after them.
int64_t SecondsOfDebt(int64_t bandwidth, const QuotaCfg& usage) {
  return bandwidth > 0 ? utils::SaturatingAdd(usage.Bandwidth / bandwidth, 1) : 0;
}

platform::Error NoSuchType(TaskType type) { return platform::Error(platform::Sprintf("no such task type %d", type)); }

}  // namespace

FlowControl::FlowControl(QuotaCfg total, const platform::Clock& clock) : clock_(clock) {
  TaskTypeQuota quota;
  quota.totalQuota = total;
  quota.baseTimesecond = clock_.MonotonicSeconds();
  quotaMap_.emplace(MigrationTaskType, std::move(quota));
}

TaskTypeQuota* FlowControl::find(TaskType type) {
  auto it = quotaMap_.find(type);
  return it == quotaMap_.end() ? nullptr : &it->second;
}

void FlowControl::resetAddup(TaskTypeQuota& quota, int64_t elapsed) const {
  const int64_t interval = quota.totalQuota.FlowcontrolInterval;
  quota.totalAddUp = CarriedUsage(quota.totalQuota.Bandwidth, quota.totalAddUp, elapsed, interval);
  for (auto& [bucket, usage] : quota.bucketAddUp) {
    const auto found = quota.bucketQuota.find(bucket);
    usage = found == quota.bucketQuota.end() ? QuotaCfg{} : CarriedUsage(found->second.Bandwidth, usage, elapsed, interval);
  }
  quota.baseTimesecond = clock_.MonotonicSeconds();
}

CodedResult FlowControl::Check(const TransferTask& task) {
  std::lock_guard lock(mu_);
  TaskTypeQuota* quota = find(task.Prototype().Type);
  if (quota == nullptr) return {};
  if (quota->totalQuota.QPS == 0 || quota->totalQuota.Bandwidth == 0) return {CodeTaskQuotaReached, "reach quota"};

  // Windows are measured on the monotonic clock: a wall clock set forward would otherwise
  // hand out the allowance of every second it skipped at once.
  int64_t elapsed = utils::SaturatingSub(clock_.MonotonicSeconds(), quota->baseTimesecond);
  if (elapsed >= quota->totalQuota.FlowcontrolInterval) {
    resetAddup(*quota, elapsed);
    elapsed = 0;
  }
  if (CodedResult total = ChargeWindow(quota->totalQuota, quota->totalAddUp, elapsed, task.ObjectSize, kTotalMessages);
      !total.ok()) {
    return total;
  }
  auto bucket_quota = quota->bucketQuota.find(task.Prototype().DstBucketName);
  auto bucket_usage = quota->bucketAddUp.find(task.Prototype().DstBucketName);
  if (bucket_quota != quota->bucketQuota.end() && bucket_usage != quota->bucketAddUp.end()) {
    return CheckBucket(bucket_quota->second, bucket_usage->second, elapsed, task);
  }
  return {};
}

bool FlowControl::admitsAt(const TaskTypeQuota& quota, int64_t second, const TransferTask& task) {
  const QuotaCfg& total = quota.totalQuota;
  if (total.QPS == 0 || total.Bandwidth == 0) return false;
  int64_t elapsed = utils::SaturatingSub(second, quota.baseTimesecond);
  const bool fresh = elapsed >= total.FlowcontrolInterval;
  const auto usageAt = [&](int64_t bandwidth, const QuotaCfg& usage) {
    return fresh ? CarriedUsage(bandwidth, usage, elapsed, total.FlowcontrolInterval) : usage;
  };
  const int64_t at = fresh ? 0 : elapsed;
  QuotaCfg usage = usageAt(total.Bandwidth, quota.totalAddUp);
  if (!ChargeWindow(total, usage, at, task.ObjectSize, kTotalMessages).ok()) return false;
  const auto bucket = quota.bucketQuota.find(task.Prototype().DstBucketName);
  const auto bucket_usage = quota.bucketAddUp.find(task.Prototype().DstBucketName);
  if (bucket == quota.bucketQuota.end() || bucket_usage == quota.bucketAddUp.end()) return true;
  usage = usageAt(bucket->second.Bandwidth, bucket_usage->second);
  return ChargeWindow(bucket->second, usage, at, task.ObjectSize, kBucketMessages).ok();
}

std::optional<int64_t> FlowControl::nextAdmission(const TransferTask& task) const {
  const int64_t now = clock_.MonotonicSeconds();
  std::lock_guard lock(mu_);
  const auto found = quotaMap_.find(task.Prototype().Type);
  if (found == quotaMap_.end()) return now;
  const TaskTypeQuota& quota = found->second;
  if (admitsAt(quota, now, task)) return now;
  // From this second on nothing changes: the window is over and every debt paid off. What
  // refuses the task then refuses it for ever (a quota of 0 or below).
  int64_t settled = std::max<int64_t>(quota.totalQuota.FlowcontrolInterval, SecondsOfDebt(quota.totalQuota.Bandwidth, quota.totalAddUp));
  const auto bucket = quota.bucketQuota.find(task.Prototype().DstBucketName);
  const auto bucket_usage = quota.bucketAddUp.find(task.Prototype().DstBucketName);
  if (bucket != quota.bucketQuota.end() && bucket_usage != quota.bucketAddUp.end()) {
    settled = std::max(settled, SecondsOfDebt(bucket->second.Bandwidth, bucket_usage->second));
  }
  int64_t late = std::max(utils::SaturatingAdd(now, 1), utils::SaturatingAdd(quota.baseTimesecond, settled));
  if (!admitsAt(quota, late, task)) return std::nullopt;
  // Admission only grows with time (within a window the allowance grows; a new window
  // starts from less): the first second that admits is found by halving.
  int64_t early = now;
  while (late - early > 1) {
    const int64_t middle = early + (late - early) / 2;
    (admitsAt(quota, middle, task) ? late : early) = middle;
  }
  return late;
}

CodedResult FlowControl::CheckBucket(const QuotaCfg& quota, QuotaCfg& usage, int64_t elapsed, const TransferTask& task) {
  return ChargeWindow(quota, usage, elapsed, task.ObjectSize, kBucketMessages);
}

platform::Result<void> FlowControl::setTotalQuota(QuotaCfg quota, TaskType type) {
  std::lock_guard lock(mu_);
  TaskTypeQuota* state = find(type);
  if (state == nullptr) return platform::Fail(NoSuchType(type));
  if (state->totalQuota == quota) return {};
  // The window so far is settled under the budget it ran with, and the new budget starts a
  // window of its own from what the old one did not allow. Charged at a lower rate, use
  // within the old budget would turn into debt: from 100 to 1 Mbit/s, 99 seconds of nothing
  // for every second of full use.
  const int64_t elapsed = utils::SaturatingSub(clock_.MonotonicSeconds(), state->baseTimesecond);
  resetAddup(*state, elapsed >= state->totalQuota.FlowcontrolInterval ? elapsed : utils::SaturatingAdd(elapsed, 1));
  state->totalQuota = quota;
  return {};
}

platform::Result<void> FlowControl::setBucketQuota(const std::string& bucket, QuotaCfg quota, TaskType type) {
  std::lock_guard lock(mu_);
  TaskTypeQuota* state = find(type);
  if (state == nullptr) return platform::Fail(NoSuchType(type));
  state->bucketQuota[bucket] = quota;
  state->bucketAddUp[bucket] = QuotaCfg{};
  return {};
}

platform::Result<void> FlowControl::clearBucketQuota(TaskType type) { return replaceBucketQuotas({}, type); }

platform::Result<void> FlowControl::replaceBucketQuotas(const BucketQuotas& quotas, TaskType type) {
  BucketQuotas usage;
  for (const auto& [bucket, quota] : quotas) usage.emplace(bucket, QuotaCfg{});
  BucketQuotas installed = quotas;
  std::lock_guard lock(mu_);
  TaskTypeQuota* state = find(type);
  // Clearing never fails: a type without a record has no bucket quotas to clear.
  if (state == nullptr) return quotas.empty() ? platform::Result<void>{} : platform::Fail(NoSuchType(type));
  state->bucketQuota.swap(installed);
  state->bucketAddUp.swap(usage);
  return {};
}

std::optional<QuotaCfg> FlowControl::getTotalQuota(TaskType type) const {
  std::lock_guard lock(mu_);
  auto it = quotaMap_.find(type);
  if (it == quotaMap_.end()) return std::nullopt;
  return it->second.totalQuota;
}

std::optional<QuotaCfg> FlowControl::getBucketQuota(const std::string& bucket, TaskType type) const {
  std::lock_guard lock(mu_);
  auto it = quotaMap_.find(type);
  if (it == quotaMap_.end()) return std::nullopt;
  auto found = it->second.bucketQuota.find(bucket);
  if (found == it->second.bucketQuota.end()) return std::nullopt;
  return found->second;
}

}  // namespace common
