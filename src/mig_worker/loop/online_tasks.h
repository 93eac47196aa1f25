#pragma once

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/codes.h"
#include "common/task_info.h"
#include "mig_worker/loop/task_client.h"

namespace worker {

// The tasks fetched but not yet started, whose leases the pre-renewal loop keeps alive.
class OnlineTasks {
 public:
  void Add(const std::vector<common::TaskInfo>& tasks);
  void Remove(const std::string& taskID);
  // Renews every entry once, holding the lock for the whole pass so that a task is not
  // started or dropped while its renewal is under way; returns the number of entries.
  size_t RenewAll(MigrationClient& client);
  size_t size() const;

 private:
  struct Entry {
    common::TaskType type;
    std::string unusableUrlLine;  // hidden in log lines (logged_task.h)
  };

  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> tasks_;
};

}  // namespace worker
