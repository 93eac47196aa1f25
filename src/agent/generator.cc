#include "agent/generator.h"

#include <atomic>
#include <set>
#include <vector>

#include "common/redact.h"
#include "logging/agentlog/log.h"
#include "nuv-sdk/nuv/body.h"
#include "platform/sprintf.h"
#include "utils/file_util.h"

namespace agent {
namespace {

auto& Log() { return agentlog::log::Logger; }

std::atomic<AgentGenerator*> default_agent_generator{nullptr};

platform::Error RegistrationAfterQuit() {
  return platform::Error("the agent has quit the master, it registers no more");
}

std::vector<std::string> IdsOf(const std::vector<TaskInfoItem>& items) {
  std::vector<std::string> ids;
  ids.reserve(items.size());
  for (const auto& item : items) ids.push_back(item.TaskID);
  return ids;
}

}  // namespace

AgentGenerator::AgentGenerator(common::TaskManager& taskManager, const Configure& cfg)
    : taskManager_(taskManager), cfg_(cfg) {}

platform::Result<void> AgentGenerator::init() {
  retireRecords(dispatchMap_);
  dispatchMap_.clear();
  auto client = NewAgentClient(cfg_.Account.AccessKeyID, cfg_.Account.SecretAccessKey, cfg_.Server.Host, cfg_.Server.Path);
  if (!client) return std::unexpected(client.error());
  agentClient_ = std::move(*client);
  return loadTaskList();
}

std::string AgentGenerator::agentToken() const {
  std::lock_guard lock(mutex_);
  return agentToken_;
}

platform::Result<void> AgentGenerator::loadTaskList() {
  std::lock_guard session(sessionMu_);
  if (quit_) return platform::Fail(RegistrationAfterQuit());
  const std::string json = MarshalJson(AgentInitializationConfig{cfg_.Agent.MigrationTaskList});
  auto body = nuv::NewBodyFromBytes(json);
  if (!body) return platform::Fail(platform::Sprintf("init load task list body error: %s", body.error().Message()));
  auto answer = agentClient_->agentInitialization(*body);
  if (!answer) return platform::Fail(platform::Sprintf("query server init agent error: %s", answer.error().Message()));

  std::lock_guard lock(mutex_);
  agentToken_ = answer->AgentToken;
  if (answer->StatusCode == common::AgentTaskNotExists) {
    Log().Info("there has no task to migrate, agent master init success");
    return {};
  }
  if (answer->StatusCode != common::AgentStatusOK) return platform::Fail(answer->Message);

  for (const auto& item : answer->Result) {
    auto record = taskItem2TaskInfo(item, cfg_);
    Log().Trace("[task:%s] get taskinfo from server, object list url: %s, local file name: %s", item.TaskID,
                common::RedactUrl(record->ListFileSliceURL), record->LocalTaskFileName);
    const auto [slot, added] = dispatchMap_.try_emplace(item.TaskID, record);
    if (!added) {
      retireRecord(*slot->second);
      slot->second = std::move(record);
    }
  }
  taskManager_.UpdateMigrationMap(IdsOf(answer->Result));
  Log().Info("total get %d tasks, agent master init success", answer->Result.size());
  return {};
}

void AgentGenerator::removeSliceFile(const MigrationTaskInfo& record) const {
  const std::string& id = record.TaskID;
  const auto path = SliceToDeleteWithRecord(record, cfg_.Agent.DataPath);
  if (path && utils::FileExists(*path)) {
    if (auto removed = RemoveSliceFile(*path); !removed) {
      Log().Error("[task:%s] remove local file %s err: %s", id, *path, removed.error().Message());
    } else {
      Log().Trace("[task:%s] remove local file %s success", id, *path);
    }
  }
  RemoveMigrationDir(id, cfg_.Agent.DataPath);
}

platform::Result<void> AgentGenerator::reLoadTaskList() {
  {
    // The records stay as they are for the stop, which deletes their slices itself.
    std::lock_guard session(sessionMu_);
    if (quit_) return platform::Fail(RegistrationAfterQuit());
  }
  DispatchMap dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(dispatchMap_);
    retireRecords(dropped);
  }
  for (const auto& [id, record] : dropped) removeSliceFile(*record);
  return loadTaskList();
}

platform::Result<void> AgentGenerator::updateDispatchTasks() {
  auto answer = agentClient_->agentListTask(agentToken());
  if (!answer) {
    Log().Error("query server get task list err: %s", answer.error().Message());
    return std::unexpected(answer.error());
  }
  if (answer->StatusCode == common::AgentTokenExpire) {
    Log().Warn("current agent token: %s has been expire, reload it now", common::MaskedKey(agentToken().size()));
    return reLoadTaskList();
  }

  DispatchMap dropped;
  {
    std::lock_guard lock(mutex_);
    if (answer->StatusCode == common::AgentTaskNotExists) {
      Log().Trace("there has no task to migrate, place wait");
      retireRecords(dispatchMap_);
      dispatchMap_.clear();
      return {};
    }
    if (answer->StatusCode != common::AgentStatusOK) {
      return platform::Fail(platform::Sprintf("query server list ret status code is %d, message: %s",
                                              answer->StatusCode, answer->Message));
    }

    Log().Trace("query server get %d tasks", answer->TotalCount);
    for (const auto& item : answer->Result) {
      Log().Trace("list user task resp task:%#v", item);
      mergeListedItem(item);
    }
    const std::vector<std::string> listed = IdsOf(answer->Result);
    taskManager_.UpdateMigrationMap(listed);

    const std::set<std::string> listedSet(listed.begin(), listed.end());
    for (auto it = dispatchMap_.begin(); it != dispatchMap_.end();) {
      if (listedSet.contains(it->first)) {
        ++it;
      } else {
        retireRecord(*it->second);
        dropped.insert(dispatchMap_.extract(it++));
      }
    }
  }
  for (const auto& [id, record] : dropped) {
    removeSliceFile(*record);
    Log().Warn("[task:%s] has not in running task maps, now delete it", id);
  }
  return {};
}

platform::Result<void> AgentGenerator::quit(AgentClient& via) {
  std::lock_guard session(sessionMu_);
  quit_ = true;
  auto body = nuv::NewBodyFromBytes(MarshalJson(AgentQuitReqConfig{agentToken()}));
  if (!body) return std::unexpected(Log().Error("init quit task info body err: %s", body.error().Message()));
  if (auto sent = via.agentQuitTask(*body); !sent) {
    return std::unexpected(Log().Error("agent query server quit err: %s", sent.error().Message()));
  }
  return {};
}

void AgentGenerator::retireRecord(const MigrationTaskInfo& record) {
  taskManager_.RetireTasks(record.TaskBuffer.HasDoneTask);
}

void AgentGenerator::retireRecords(const DispatchMap& records) {
  for (const auto& [id, record] : records) retireRecord(*record);
}

// A known migration takes over only the master's status, dispatch flag and window (and, for a
// local file-system source, its listing state): its counters, offsets and current slice stay
// local. The caller holds the generator lock.
void AgentGenerator::mergeListedItem(const TaskInfoItem& item) {
  const auto found = dispatchMap_.find(item.TaskID);
  if (found == dispatchMap_.end()) {
    dispatchMap_.emplace(item.TaskID, taskItem2TaskInfo(item, cfg_));
    Log().Trace("[task:%s] join in local dispatch map", item.TaskID);
    return;
  }
  MigrationTaskInfo& record = *found->second;
  std::lock_guard buffer(record.TaskBuffer.Mu);
  Log().Trace("dispatch task:%#v", record);
  record.RunningStatus = item.RunningStatus;
  record.DispcheckPoint.DispatchDone = item.DispatchDone;
  record.SnapShotCheckPoint.DispatchDone = item.DispatchDone;
  record.DailyStartTime = item.DailyStartTime;
  record.DailyEndTime = item.DailyEndTime;
  if (record.SrcDataProvider != kFileSystemProvider) return;
  record.FileSystemListDone = item.FileSystemListDone;
  record.DispcheckPoint.DispatchProcessedCount.TotalObjectCount = item.TotalCount;
  record.DispcheckPoint.ListFileSliceNum = item.ListFileSliceIndex;
  if (record.LocalTaskFileName.empty() && record.ListFileSliceURL.empty()) {
    record.ListFileSliceURL = item.ListFileSliceURL;
    record.LocalTaskFileName =
        item.ListFileSliceURL.empty() ? item.ListFileSliceName : SliceFileName(record, item.ListFileSliceName);
  }
}

AgentGenerator& InitDefaultAgentGenerator(common::TaskManager& taskManager) {
  if (AgentGenerator* existing = default_agent_generator.load()) return *existing;
  auto* generator = new AgentGenerator(taskManager);
  default_agent_generator.store(generator);
  return *generator;
}

AgentGenerator* DefaultAgentGenerator() { return default_agent_generator.load(); }

}  // namespace agent
