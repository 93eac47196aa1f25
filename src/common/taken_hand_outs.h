#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>

namespace common {

// The transfer ids of the latest hand-outs whose result the pool took, so that a worker that
// sends a result again (its answer was lost on the way) hears that it was taken rather than
// that the task is unknown. Holds at most `capacity` ids, forgetting the oldest first. Not
// locked: the pool's lock guards it.
class TakenHandOuts {
 public:
  explicit TakenHandOuts(size_t capacity) : capacity_(capacity) {}

  void Add(std::string_view task_id);
  bool Contains(std::string_view task_id) const { return ids_.contains(task_id); }

 private:
  const size_t capacity_;
  std::deque<std::string> order_;  // oldest first; its strings stay put as it grows and shrinks
  std::unordered_set<std::string_view> ids_;  // views of order_'s strings
};

}  // namespace common
