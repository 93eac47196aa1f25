#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace worker {

// The transfer slots of the worker: at most `capacity` transfers run at once.
class TransferSlots {
 public:
  explicit TransferSlots(int64_t capacity) : capacity_(capacity) {}
  TransferSlots(const TransferSlots&) = delete;
  TransferSlots& operator=(const TransferSlots&) = delete;

  // Waits while every slot is held, then takes one.
  void Acquire();
  void Release();
  // How many slots are held right now.
  int64_t Held() const;
  int64_t Capacity() const { return capacity_; }

 private:
  const int64_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable freed_;
  int64_t held_ = 0;
};

// One held slot, freed when the holder goes out of scope. Move it into the transfer thread.
class TransferSlot {
 public:
  explicit TransferSlot(TransferSlots& slots) : slots_(&slots) { slots_->Acquire(); }
  TransferSlot(TransferSlot&& other) noexcept : slots_(other.slots_) { other.slots_ = nullptr; }
  TransferSlot& operator=(TransferSlot&&) = delete;
  TransferSlot(const TransferSlot&) = delete;
  TransferSlot& operator=(const TransferSlot&) = delete;
  ~TransferSlot() {
    if (slots_ != nullptr) slots_->Release();
  }

 private:
  TransferSlots* slots_;
};

}  // namespace worker
