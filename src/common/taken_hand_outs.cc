#include "common/taken_hand_outs.h"

#include <cstdint>
#include <cstring>

namespace common {
namespace {

const uuid::UUID kFree{};

}  // namespace

TakenHandOuts::TakenHandOuts(size_t capacity) : ring_(capacity) {
  size_t slots = 2;
  while (slots < 2 * capacity) slots *= 2;
  table_.assign(slots, kFree);
  mask_ = slots - 1;
}

size_t TakenHandOuts::home(const uuid::UUID& id) const {
  // Hand-out UUIDs are random: their first bytes make a hash already.
  uint64_t hash = 0;
  std::memcpy(&hash, id.Bytes().data(), sizeof hash);
  return static_cast<size_t>(hash) & mask_;
}

bool TakenHandOuts::Contains(const uuid::UUID& id) const {
  if (id == kFree) return false;
  for (size_t i = home(id);; i = (i + 1) & mask_) {
    if (table_[i] == id) return true;
    if (table_[i] == kFree) return false;
  }
}

void TakenHandOuts::Add(const uuid::UUID& id) {
  if (ring_.empty() || id == kFree) return;
  // One probe: it finds the UUID or the free slot where it goes.
  const size_t start = home(id);
  size_t slot = start;
  for (; table_[slot] != kFree; slot = (slot + 1) & mask_) {
    if (table_[slot] == id) return;
  }
  if (count_ == ring_.size()) {
    // Forgetting the oldest frees one slot, which may come earlier on this probe.
    const size_t freed = erase(ring_[next_]);
    if (freed != kNone && ((freed - start) & mask_) < ((slot - start) & mask_)) slot = freed;
  } else {
    ++count_;
  }
  ring_[next_] = id;
  next_ = (next_ + 1) % ring_.size();
  table_[slot] = id;
}

size_t TakenHandOuts::erase(const uuid::UUID& id) {
  size_t i = home(id);
  while (table_[i] != id) {
    if (table_[i] == kFree) return kNone;
    i = (i + 1) & mask_;
  }
  table_[i] = kFree;
  // Moves back each later entry of the run that its probe would no longer reach.
  for (size_t j = (i + 1) & mask_; table_[j] != kFree; j = (j + 1) & mask_) {
    const size_t k = home(table_[j]);
    const bool reachable = i <= j ? (i < k && k <= j) : (i < k || k <= j);
    if (reachable) continue;
    table_[i] = table_[j];
    table_[j] = kFree;
    i = j;
  }
  return i;
}

}  // namespace common
