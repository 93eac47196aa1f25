#include "mig_worker/budget/transfer_slots.h"

namespace worker {

void TransferSlots::Acquire() {
  std::unique_lock lock(mu_);
  freed_.wait(lock, [this] { return held_ < capacity_; });
  ++held_;
}

void TransferSlots::Release() {
  {
    std::lock_guard lock(mu_);
    if (held_ > 0) --held_;
  }
  freed_.notify_all();
}

int64_t TransferSlots::Held() const {
  std::lock_guard lock(mu_);
  return held_;
}

}  // namespace worker
