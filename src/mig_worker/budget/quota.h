#pragma once

// budget/: what the running transfers draw on. The in-flight byte quota and the memory quota
// (TransferQuotas over two ByteBudgets), the part plan that sizes one transfer's memory charge,
// the gate that holds source reads while the host is short of memory, and the transfer slots
// that cap how many transfers run at once. Uses no other folder of the worker.

#include <cstdint>
#include <optional>
#include <stop_token>

#include "mig_worker/budget/byte_budget.h"

namespace worker {

struct TransferQuotaSettings {
  int64_t total_bandwidth = 0;  // bytes in flight
  int64_t total_mem_used = 0;   // bytes
  int64_t block_size = 0;
  int64_t multi_max_concurrency = 0;
};

// The in-flight byte quota and the memory quota of the running transfers. A task's charge
// is capped at what one transfer holds at once and at the budget's total, so a large
// object waits for a free budget rather than for ever.
class TransferQuotas {
 public:
  explicit TransferQuotas(const TransferQuotaSettings& settings);

  // Waits until the byte quota takes the task's charge; returns the amount charged, or
  // nothing when `stop` was asked first.
  std::optional<int64_t> Check(int64_t size, std::stop_token stop = {});
  // Waits until the memory quota takes the task's charge; returns the amount charged, or
  // nothing when `stop` was asked first.
  std::optional<int64_t> CheckMem(int64_t size, uint32_t logID, std::stop_token stop = {});
  void Reset(int64_t byteCharge, int64_t memCharge);

  void setTotalQuota(int64_t newTotal);
  void setMaxMemUsed(int64_t newTotal);

  // The cap of one byte charge: BlockSize x MultiMaxConcurrency.
  int64_t maxMultiSize() const { return max_multi_size_; }
  // The cap of one memory charge: the object's planned part size x MultiMaxConcurrency.
  int64_t memoryCap(int64_t size) const;

  const ByteBudget& bandwidth() const { return bandwidth_; }
  const ByteBudget& memory() const { return memory_; }

 private:
  const int64_t block_size_;
  const int64_t multi_max_concurrency_;
  const int64_t max_multi_size_;
  ByteBudget bandwidth_;
  ByteBudget memory_;
};

// The quota charges of one transfer, given back when it goes out of scope, so every way
// out of a transfer returns them. Move it from the fetch loop into the transfer thread.
class QuotaCharges {
 public:
  explicit QuotaCharges(TransferQuotas& quotas) : quotas_(&quotas) {}
  QuotaCharges(QuotaCharges&& other) noexcept;
  QuotaCharges& operator=(QuotaCharges&& other) noexcept;
  QuotaCharges(const QuotaCharges&) = delete;
  QuotaCharges& operator=(const QuotaCharges&) = delete;
  ~QuotaCharges() { Release(); }

  // Each charge is taken at most once; a second call takes nothing more. False when `stop`
  // was asked before the charge could be taken.
  [[nodiscard]] bool TakeBytes(int64_t size, std::stop_token stop = {});
  [[nodiscard]] bool TakeMemory(int64_t size, uint32_t logID, std::stop_token stop = {});
  // Whether the byte charge was taken (it may have taken 0 bytes).
  bool bytes_taken() const { return bytes_taken_; }
  int64_t byte_charge() const { return byte_charge_; }
  int64_t mem_charge() const { return mem_charge_; }
  // Gives both charges back now; later calls give nothing.
  void Release();

 private:
  TransferQuotas* quotas_;
  bool bytes_taken_ = false;
  bool memory_taken_ = false;
  int64_t byte_charge_ = 0;
  int64_t mem_charge_ = 0;
};

}  // namespace worker
