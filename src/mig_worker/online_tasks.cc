/*
 * Keeps, under one mutex, a map from task ID to task type for the tasks in hand, and renews each
 * one's lease on request.
 */
#include "mig_worker/online_tasks.h"

#include "logging/workerlog/log.h"

namespace worker {

void OnlineTasks::Add(const std::vector<common::TaskInfo>& tasks) {
  std::lock_guard lock(mu_);
  // A repeated ID keeps only its latest type.
  for (const common::TaskInfo& task : tasks) tasks_[task.TaskID] = task.Type;
}

void OnlineTasks::Remove(const std::string& taskID) {
  std::lock_guard lock(mu_);
  tasks_.erase(taskID);
}

size_t OnlineTasks::RenewAll(MigrationClient& client) {
  std::lock_guard lock(mu_);
  for (const auto& [taskID, type] : tasks_) {
    // The lock is held through every RPC, so Add and Remove wait for the sweep; a failed renewal
    // is only logged.
    if (auto renewed = client.renewTask(type, taskID); !renewed) {
      workerlog::log::Logger.Error("[taskid:%s] renew task error: %s", taskID, renewed.error().Message());
    } else {
      workerlog::log::Logger.Trace("[taskid:%s] renew task success", taskID);
    }
  }
  return tasks_.size();
}

size_t OnlineTasks::size() const {
  std::lock_guard lock(mu_);
  return tasks_.size();
}

}  // namespace worker
