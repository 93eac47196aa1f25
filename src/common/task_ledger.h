#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace common {

struct TransferTask;

// How one task of a migration ended, as the progress report counts it.
struct TaskOutcome {
  bool Succeeded = false;
  int64_t Offset = 0;      // slice position after the task's line
  int64_t ObjectSize = 0;
  // Of a failed task; of a succeeded one only while the ledger keeps succeeded names (then
  // SrcObjectName and ErrTask alone).
  std::string SrcObjectName;
  std::string SrcObjectURL;
  std::string SrcStorageClass;
  std::string ErrorInfo;
  bool ErrTask = false;
};

// Every task one migration has made, in generation order, until the progress report counts
// it. An entry holds what the report needs and nothing more: its offset and size, whether it
// ended, and, for a failure, the names, class and error to report. The task record itself
// lives only while the buffer or the pool holds it, so a task that waits long (a large
// object, an archived one sent back again and again) no longer pins the records of all the
// tasks made after it.
//
// The ledger is also the identity of the migration record that made the tasks: retired with
// its record, it makes the pool forget those tasks, and outcomes settled after that are
// dropped.
//
// Its lock is the last one taken: alone, or inside a buffer lock or the task pool lock.
class TaskLedger {
 public:
  // Adds a task that is still to run, after every entry added before; returns its entry
  // number, by which the pool settles it.
  uint64_t Add(const TransferTask& task);
  // Adds a task that ended as it was made and never reaches the pool.
  void AddEnded(const TransferTask& task);
  // Records how the task of an entry ended. An entry that already ended keeps its outcome,
  // and a retired ledger changes no more.
  void Settle(uint64_t entry, const TransferTask& task);
  // Takes the oldest entry when its task has ended; none while it runs (later entries wait,
  // ended or not) or when the ledger is empty.
  std::optional<TaskOutcome> PopEnded();

  bool empty() const;
  size_t size() const;

  // Calls `listener` once no entry is still running: at once when none is, else when the
  // last running one is settled (outside the ledger lock, possibly inside the task pool's).
  // A later call replaces a listener that has not been called yet.
  void NotifyWhenAllEnded(std::function<void()> listener);

  // Set when the migration record that made the tasks is dropped or rebuilt.
  void Retire() { retired_.store(true); }
  bool Retired() const { return retired_.load(); }

  // Whether succeeded tasks keep their names, for a log line per counted object at a level
  // that is usually off; failures always keep theirs.
  void KeepSucceededNames(bool keep) { keepSucceededNames_.store(keep); }

 private:
  enum class State : uint8_t { kRunning, kSucceeded, kFailed };
  struct Entry {
    int64_t offset = 0;
    int64_t size = 0;
    State state = State::kRunning;
  };

  // The caller holds mu_.
  void settle(Entry& entry, uint64_t number, const TransferTask& task);

  mutable std::mutex mu_;
  std::deque<Entry> entries_;
  size_t running_ = 0;  // entries still running
  std::function<void()> allEnded_;
  uint64_t front_ = 0;  // entry number of entries_.front()
  // Names, class and error of ended entries, by entry number: failures, and successes while
  // their names are kept.
  std::unordered_map<uint64_t, TaskOutcome> details_;
  std::atomic<bool> retired_{false};
  std::atomic<bool> keepSucceededNames_{false};
};

}  // namespace common
