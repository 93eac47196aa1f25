/*
 * Counts held slots under mu_. Acquire sleeps on freed_ until a slot is free; Release lowers the
 * count, never below 0, and then wakes every waiter.
 */
#include "mig_worker/budget/transfer_slots.h"

namespace worker {

bool TransferSlots::Acquire(std::stop_token stop) {
  std::unique_lock lock(mu_);
  if (!freed_.wait(lock, stop, [this] { return held_ < capacity_; })) return false;
  ++held_;
  return true;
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
