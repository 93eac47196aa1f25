/*
 * Keeps each task's entry in generation order in a deque whose front is entry number front_, so
 * numbers stay valid as PopEnded drops ended entries. Settle records an outcome only once, details
 * go to a side map, and settling the last running entry fires the all-ended listener.
 */
#include "common/task_ledger.h"

#include <utility>

#include "common/transfer_task.h"

namespace common {

uint64_t TaskLedger::Add(const TransferTask& task) {
  std::lock_guard lock(mu_);
  entries_.push_back(Entry{task.Offset, task.ObjectSize, State::kRunning});
  ++running_;
  // With front_ at 5 and this the third entry in the deque, it is number 7.
  return front_ + entries_.size() - 1;
}

void TaskLedger::AddEnded(const TransferTask& task) {
  std::lock_guard lock(mu_);
  entries_.push_back(Entry{task.Offset, task.ObjectSize, State::kRunning});
  ++running_;
  // Entered as running, so that settle's decrement of running_ balances the increment.
  settle(entries_.back(), front_ + entries_.size() - 1, task);
}

void TaskLedger::Settle(uint64_t entry, const TransferTask& task) {
  if (Retired()) return;
  std::function<void()> listener;
  {
    std::lock_guard lock(mu_);
    // A number below front_ was already popped; one past the end was never issued.
    if (entry < front_ || entry - front_ >= entries_.size()) return;
    Entry& settled = entries_[entry - front_];
    if (settled.state != State::kRunning) return;
    settle(settled, entry, task);
    // The exchange empties the slot, so a listener fires at most once.
    if (running_ == 0) listener = std::exchange(allEnded_, nullptr);
  }
  if (listener) listener();
}

void TaskLedger::NotifyWhenAllEnded(std::function<void()> listener) {
  {
    std::lock_guard lock(mu_);
    if (running_ > 0) {
      allEnded_ = std::move(listener);
      return;
    }
  }
  listener();
}

void TaskLedger::settle(Entry& entry, uint64_t number, const TransferTask& task) {
  --running_;
  entry.state = task.Succeeded ? State::kSucceeded : State::kFailed;
  entry.size = task.ObjectSize;
  // Successes store no detail unless names are kept, which keeps the map to failures.
  if (task.Succeeded && !keepSucceededNames_.load()) return;
  TaskOutcome& detail = details_[number];
  detail.SrcObjectName = task.SrcObjectName;
  detail.ErrTask = task.ErrTask;
  if (task.Succeeded) return;
  detail.SrcObjectURL = task.SrcObjectURL;
  detail.SrcStorageClass = task.SrcStorageClass;
  detail.ErrorInfo = task.ErrorInfo;
}

std::optional<TaskOutcome> TaskLedger::PopEnded() {
  std::lock_guard lock(mu_);
  if (entries_.empty() || entries_.front().state == State::kRunning) return std::nullopt;
  const Entry front = entries_.front();
  TaskOutcome outcome;
  // Extracting removes the detail, so the map shrinks along with the deque.
  if (auto detail = details_.extract(front_)) outcome = std::move(detail.mapped());
  outcome.Succeeded = front.state == State::kSucceeded;
  outcome.Offset = front.offset;
  outcome.ObjectSize = front.size;
  entries_.pop_front();
  ++front_;
  return outcome;
}

bool TaskLedger::empty() const {
  std::lock_guard lock(mu_);
  return entries_.empty();
}

size_t TaskLedger::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace common
