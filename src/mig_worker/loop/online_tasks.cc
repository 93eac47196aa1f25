/*
 * Keeps, under one mutex, a table keyed by task id that holds each fetched task's type and its url
 * line. Add and Remove change the table. RenewAll walks it, calling the client once per task and
 * hiding the url line in both the id and the error text it logs.
 */
#include "mig_worker/loop/online_tasks.h"

#include "logging/workerlog/log.h"
#include "mig_worker/transfer/logged_task.h"

namespace worker {

void OnlineTasks::Add(const std::vector<common::TaskInfo>& tasks) {
  std::lock_guard lock(mu_);
  // A task id already in the table is overwritten, so a task fetched again keeps a single entry.
  for (const common::TaskInfo& task : tasks) tasks_[task.TaskID] = Entry{task.Type, UnusableUrlLine(task)};
}

void OnlineTasks::Remove(const std::string& taskID) {
  std::lock_guard lock(mu_);
  tasks_.erase(taskID);
}

size_t OnlineTasks::RenewAll(MigrationClient& client) {
  std::lock_guard lock(mu_);
  for (const auto& [taskID, entry] : tasks_) {
    const std::string shownID = HideUrlLine(taskID, entry.unusableUrlLine);
    if (auto renewed = client.renewTask(entry.type, taskID); !renewed) {
      workerlog::log::Logger.Error("[taskid:%s] renew task error: %s", shownID,
                                   HideUrlLine(renewed.error().Message(), entry.unusableUrlLine));
    } else {
      workerlog::log::Logger.Trace("[taskid:%s] renew task success", shownID);
    }
  }
  return tasks_.size();
}

size_t OnlineTasks::size() const {
  std::lock_guard lock(mu_);
  return tasks_.size();
}

}  // namespace worker
