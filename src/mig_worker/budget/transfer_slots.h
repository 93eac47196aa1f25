#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>

namespace worker {

// The transfer slots of the worker: at most `capacity` transfers run at once.
class TransferSlots {
 public:
  explicit TransferSlots(int64_t capacity) : capacity_(capacity) {}
  TransferSlots(const TransferSlots&) = delete;
  TransferSlots& operator=(const TransferSlots&) = delete;

  // Waits while every slot is held, then takes one; false, with none taken, when `stop` was
  // asked first.
  [[nodiscard]] bool Acquire(std::stop_token stop = {});
  void Release();
  // How many slots are held right now.
  int64_t Held() const;
  int64_t Capacity() const { return capacity_; }

 private:
  const int64_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable_any freed_;
  int64_t held_ = 0;
};

// One held slot, freed when the holder goes out of scope. Move it into the transfer thread.
class TransferSlot {
 public:
  // Waits for a slot; nothing once `stop` is asked first.
  static std::optional<TransferSlot> Take(TransferSlots& slots, std::stop_token stop = {}) {
    if (!slots.Acquire(stop)) return std::nullopt;
    return TransferSlot(slots);
  }
  TransferSlot(TransferSlot&& other) noexcept : slots_(other.slots_) { other.slots_ = nullptr; }
  TransferSlot& operator=(TransferSlot&&) = delete;
  TransferSlot(const TransferSlot&) = delete;
  TransferSlot& operator=(const TransferSlot&) = delete;
  ~TransferSlot() {
    if (slots_ != nullptr) slots_->Release();
  }

 private:
  // Of a slot already taken.
  explicit TransferSlot(TransferSlots& slots) : slots_(&slots) {}

  TransferSlots* slots_;
};

}  // namespace worker
