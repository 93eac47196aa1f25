#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "uuid/uuid.h"

namespace common {

// The UUIDs of the latest hand-outs whose result the pool took, so that a worker that sends a
// result again (its answer was lost on the way) hears that it was taken rather than that the
// task is unknown. Holds at most `capacity` of them, forgetting the oldest first, in memory
// set aside at construction: remembering costs a result no allocation. Not locked: the
// pool's lock guards it.
class TakenHandOuts {
 public:
  explicit TakenHandOuts(size_t capacity);

  void Add(const uuid::UUID& id);
  bool Contains(const uuid::UUID& id) const;

 private:
  static constexpr size_t kNone = SIZE_MAX;
  size_t home(const uuid::UUID& id) const;
  // Returns the slot left free, kNone when `id` is not held.
  size_t erase(const uuid::UUID& id);

  std::vector<uuid::UUID> ring_;  // in the order taken; the oldest at next_ once full
  size_t next_ = 0;
  size_t count_ = 0;
  // Open addressing with linear probing, at most half full; the nil UUID, which no hand-out
  // has, marks a free slot.
  std::vector<uuid::UUID> table_;
  size_t mask_ = 0;
};

}  // namespace common
