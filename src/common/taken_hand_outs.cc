#include "common/taken_hand_outs.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace common {
namespace {

static_assert(sizeof(size_t) == sizeof(uint64_t), "the digest of a transfer id takes 64 bits");

// What the first result taken sets aside: 40 KiB.
constexpr size_t kFirstPlaces = 1024;
// A slot names its ring place in 32 bits.
constexpr size_t kMostPlaces = size_t{1} << 31;
// How many results that are due an Add forgets at most: more than it adds, so that those due
// never pile up, and few, so that one Add after a quiet spell holds the pool lock no longer
// than another.
constexpr int kForgetsPerAdd = 2;

size_t PowerOfTwoAtLeast(size_t n) {
  size_t power = 1;
  while (power < n) power *= 2;
  return power;
}

}  // namespace

TakenHandOuts::Key TakenHandOuts::KeyOf(const uuid::UUID& hand_out, std::string_view task_id) {
  Key key;
  std::memcpy(&key.tag, hand_out.Bytes().data(), sizeof key.tag);
  key.digest = std::hash<std::string_view>{}(task_id);
  return key;
}

TakenHandOuts::TakenHandOuts(size_t capacity) : capacity_(std::min(capacity, kMostPlaces)) {}

void TakenHandOuts::Add(const Key& key, int32_t ret_code, int64_t now_ms, int64_t forget_at_ms) {
  if (capacity_ == 0) return;
  for (int forgets = 0; forgets < kForgetsPerAdd && count_ > 0 && ring_[head_].forgetAt <= now_ms; ++forgets) {
    forgetOldest();
  }
  if (count_ == capacity_) forgetOldest();
  if (count_ == ring_.size()) grow();
  const size_t at = (head_ + count_) & (ring_.size() - 1);
  ring_[at] = Entry{key.digest, forget_at_ms, ret_code, key.tag};
  ++count_;
  place(key.tag, at);
}

bool TakenHandOuts::Contains(const Key& key, int32_t ret_code) const {
  if (count_ == 0) return false;
  for (size_t i = home(key.tag); table_[i].place != 0; i = (i + 1) & tableMask_) {
    if (table_[i].tag != key.tag) continue;
    const Entry& entry = ring_[table_[i].place - 1];
    // One result is taken per hand-out: the first entry of its transfer id decides.
    if (entry.digest == key.digest) return entry.retCode == ret_code;
  }
  return false;
}

void TakenHandOuts::forgetOldest() {
  size_t i = home(ring_[head_].tag);
  while (table_[i].place != head_ + 1) i = (i + 1) & tableMask_;
  table_[i] = Slot{};
  // Moves back each later slot of the run that its probe would no longer reach.
  for (size_t j = (i + 1) & tableMask_; table_[j].place != 0; j = (j + 1) & tableMask_) {
    const size_t k = home(table_[j].tag);
    const bool reachable = i <= j ? (i < k && k <= j) : (i < k || k <= j);
    if (reachable) continue;
    table_[i] = table_[j];
    table_[j] = Slot{};
    i = j;
  }
  head_ = (head_ + 1) & (ring_.size() - 1);
  --count_;
}

void TakenHandOuts::grow() {
  const size_t places = ring_.empty() ? std::min(kFirstPlaces, PowerOfTwoAtLeast(capacity_)) : 2 * ring_.size();
  std::vector<Entry> ring(places);
  for (size_t n = 0; n < count_; ++n) ring[n] = ring_[(head_ + n) & (ring_.size() - 1)];
  ring_ = std::move(ring);
  head_ = 0;
  table_.assign(2 * places, Slot{});
  tableMask_ = table_.size() - 1;
  for (size_t n = 0; n < count_; ++n) place(ring_[n].tag, n);
}

void TakenHandOuts::place(uint32_t tag, size_t ring_place) {
  size_t i = home(tag);
  while (table_[i].place != 0) i = (i + 1) & tableMask_;
  table_[i] = Slot{tag, static_cast<uint32_t>(ring_place + 1)};
}

}  // namespace common
