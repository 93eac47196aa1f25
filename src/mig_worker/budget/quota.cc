/*
 * Implements the two transfer quotas and the per-transfer holder that returns them. TransferQuotas
 * turns a task's size into a byte charge and a memory charge, each waited for on its own
 * ByteBudget. QuotaCharges calls Check and CheckMem at most once each, stores the amounts charged,
 * and passes both to Reset on Release or destruction. Moving a QuotaCharges zeroes the source, so
 * each charge goes back exactly once.
 */
#include "mig_worker/budget/quota.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "logging/workerlog/log.h"
#include "mig_worker/budget/part_plan.h"

namespace worker {
namespace {

// On overflow it clamps to the int64 maximum, so a huge BlockSize times concurrency gives a huge
// cap rather than a wrapped negative one.
int64_t SaturatingMul(int64_t a, int64_t b) {
  int64_t product = 0;
  if (!__builtin_mul_overflow(a, b, &product)) return product;
  return std::numeric_limits<int64_t>::max();
}

}  // namespace

TransferQuotas::TransferQuotas(const TransferQuotaSettings& settings)
    : block_size_(settings.block_size),
      multi_max_concurrency_(settings.multi_max_concurrency),
      max_multi_size_(SaturatingMul(settings.block_size, settings.multi_max_concurrency)),
      bandwidth_(settings.total_bandwidth),
      memory_(settings.total_mem_used) {}

int64_t TransferQuotas::memoryCap(int64_t size) const {
  const int64_t part_size = PlanParts(size, block_size_).PartSize;
  // Takes the larger of the planned part size and block_size_. A plan with parts smaller than a
  // block still charges a full block per concurrent part, and a plan forced to larger parts
  // charges those instead.
  return SaturatingMul(std::max(part_size, block_size_), multi_max_concurrency_);
}

std::optional<int64_t> TransferQuotas::Check(int64_t size, std::stop_token stop) {
  // A negative size waits for nothing and reports a charge of 0, which QuotaCharges later gives
  // back as 0.
  if (size < 0) return 0;
  const auto charge = bandwidth_.Charge(
      size, max_multi_size_,
      [](int64_t wanted, int64_t available) {
        workerlog::log::Logger.Trace(
            "bandwidth is insufficient, the task apply for %d B, but there are only %d B left", wanted, available);
      },
      stop);
  if (charge) {
    workerlog::log::Logger.Trace("bandwidth remaining: %d, max bandwidth: %d", bandwidth_.available(),
                                 bandwidth_.total());
  }
  return charge;
}

std::optional<int64_t> TransferQuotas::CheckMem(int64_t size, uint32_t logID, std::stop_token stop) {
  return memory_.Charge(
      size, memoryCap(size),
      [logID](int64_t wanted, int64_t available) {
        workerlog::log::Logger.Trace(
            "[logid:%d] system memory is insufficient, the task apply for %d B, but there are only %d B left", logID,
            wanted, available);
      },
      stop);
}

void TransferQuotas::Reset(int64_t byteCharge, int64_t memCharge) {
  bandwidth_.GiveBack(byteCharge);
  memory_.GiveBack(memCharge);
}

void TransferQuotas::setTotalQuota(int64_t newTotal) {
  // SetTotal yields the old total only when the total changed, and that choice picks the Info line
  // or the Debug line.
  if (auto old = bandwidth_.SetTotal(newTotal)) {
    workerlog::log::Logger.Info("client bandwidth is changed %d to %d success!", *old, newTotal);
  } else {
    workerlog::log::Logger.Debug("bandwidth not changed, now is %d B", newTotal);
  }
}

void TransferQuotas::setMaxMemUsed(int64_t newTotal) {
  if (auto old = memory_.SetTotal(newTotal)) {
    workerlog::log::Logger.Info("client max mem used is changed %d to %d success!", *old, newTotal);
  } else {
    workerlog::log::Logger.Debug("newMaxMemUsed not changed, now is %d B", newTotal);
  }
}

// Leaves the moved-from holder with both flags false and both charges 0, so its destructor's
// Release gives back nothing.
QuotaCharges::QuotaCharges(QuotaCharges&& other) noexcept
    : quotas_(other.quotas_),
      bytes_taken_(std::exchange(other.bytes_taken_, false)),
      memory_taken_(std::exchange(other.memory_taken_, false)),
      byte_charge_(std::exchange(other.byte_charge_, 0)),
      mem_charge_(std::exchange(other.mem_charge_, 0)) {}

QuotaCharges& QuotaCharges::operator=(QuotaCharges&& other) noexcept {
  if (this != &other) {
    Release();
    quotas_ = other.quotas_;
    bytes_taken_ = std::exchange(other.bytes_taken_, false);
    memory_taken_ = std::exchange(other.memory_taken_, false);
    byte_charge_ = std::exchange(other.byte_charge_, 0);
    mem_charge_ = std::exchange(other.mem_charge_, 0);
  }
  return *this;
}

bool QuotaCharges::TakeBytes(int64_t size, std::stop_token stop) {
  if (bytes_taken_) return true;
  const auto charge = quotas_->Check(size, stop);
  // After a stop the flag stays false, so a later call can still try to take the charge.
  if (!charge) return false;
  byte_charge_ = *charge;
  bytes_taken_ = true;
  return true;
}

bool QuotaCharges::TakeMemory(int64_t size, uint32_t logID, std::stop_token stop) {
  if (memory_taken_) return true;
  const auto charge = quotas_->CheckMem(size, logID, stop);
  if (!charge) return false;
  mem_charge_ = *charge;
  memory_taken_ = true;
  return true;
}

void QuotaCharges::Release() {
  // Zeroes the stored charges as it hands them to Reset, so a second Release, or the destructor
  // after one, gives back 0. The taken flags stay set, so a later TakeBytes or TakeMemory returns
  // true without charging again.
  quotas_->Reset(std::exchange(byte_charge_, 0), std::exchange(mem_charge_, 0));
}

}  // namespace worker
