#include "common/taken_hand_outs.h"

namespace common {

void TakenHandOuts::Add(std::string_view task_id) {
  if (capacity_ == 0 || ids_.contains(task_id)) return;
  if (order_.size() == capacity_) {
    ids_.erase(order_.front());
    order_.pop_front();
  }
  order_.emplace_back(task_id);
  ids_.insert(order_.back());
}

}  // namespace common
