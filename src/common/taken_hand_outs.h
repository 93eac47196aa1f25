#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "uuid/uuid.h"

namespace common {

// The results the pool took, each with the hand-out it was for, so that a worker that sends
// one again (its answer was lost on the way) hears that it was taken rather than that the
// task is unknown, while another result under that hand-out, or another transfer id with its
// UUID, is told apart. Each is kept until the time given with it, in the order taken; at most
// `capacity` are kept, the oldest forgotten early beyond that. The memory grows with what is
// kept, to 40 bytes a result at most (24 in the list, 16 in the table at half its load, both
// doubling as needed) and never shrinks. Not locked: the pool's lock guards it.
class TakenHandOuts {
 public:
  // What names a result's hand-out: made from the transfer id before the pool lock is taken.
  // The digest covers the whole transfer id, UUID included; another id matches it by chance
  // once in 2^64.
  struct Key {
    uint32_t tag = 0;  // from the UUID, which is random: its home in the table
    uint64_t digest = 0;
  };
  static Key KeyOf(const uuid::UUID& hand_out, std::string_view task_id);

  explicit TakenHandOuts(size_t capacity);

  // Remembers that the result `ret_code` was taken for `key` until `forget_at_ms`, having
  // forgotten those due by `now_ms` (all on one monotonic clock).
  void Add(const Key& key, int32_t ret_code, int64_t now_ms, int64_t forget_at_ms);
  // Whether the result `ret_code` was taken for `key`.
  bool Contains(const Key& key, int32_t ret_code) const;
  size_t size() const { return count_; }

 private:
  struct Entry {
    uint64_t digest = 0;
    int64_t forgetAt = 0;
    int32_t retCode = 0;
    uint32_t tag = 0;
  };
  // A table slot: the entry's tag, so that probes and moves read no entry, and its place in
  // the ring plus one (0 for a free slot).
  struct Slot {
    uint32_t tag = 0;
    uint32_t place = 0;
  };

  size_t home(uint32_t tag) const { return tag & tableMask_; }
  void forgetOldest();
  void grow();
  void place(uint32_t tag, size_t ring_place);

  const size_t capacity_;
  std::vector<Entry> ring_;  // a power of two long; the oldest at head_
  size_t head_ = 0;
  size_t count_ = 0;
  // Open addressing with linear probing, twice as many slots as the ring has places.
  std::vector<Slot> table_;
  size_t tableMask_ = 0;
};

}  // namespace common
