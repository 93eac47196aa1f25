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
  if (!client) return platform::Fail(client.error());
  agentClient_ = std::move(*client);
  return loadTaskList();
}

std::string AgentGenerator::agentToken() const {
  std::lock_guard lock(mutex_);
  return agentToken_;
}

platform::Result<std::optional<AgentInitResBody>> AgentGenerator::registerAgent(const std::string* expiredToken) {
  std::lock_guard session(sessionMu_);
  {
    std::lock_guard lock(mutex_);
    if (quit_) return platform::Fail(RegistrationAfterQuit());
    if (expiredToken != nullptr && *expiredToken != agentToken_) {
      return std::optional<AgentInitResBody>{};  // renewed meanwhile
    }
  }
  const std::string json = MarshalJson(AgentInitializationConfig{cfg_.Agent.MigrationTaskList});
  auto body = nuv::NewBodyFromBytes(json);
  if (!body) return platform::Fail(platform::Sprintf("init load task list body error: %s", body.error().Message()));
  auto answer = agentClient_->agentInitialization(*body);
  if (!answer) return platform::Fail(platform::Sprintf("query server init agent error: %s", answer.error().Message()));
  return std::optional<AgentInitResBody>(std::move(*answer));
}

platform::Result<void> AgentGenerator::registerAndInstall(const std::string* expiredToken, Install install) {
  auto registered = registerAgent(expiredToken);
  if (!registered) return platform::Fail(registered.error());
  if (!*registered) return {};
  const AgentInitResBody& answer = **registered;
  DispatchMap dropped;
  {
    std::lock_guard lock(mutex_);
    // A stop that came while the request was in flight has quit the session it would open.
    if (quit_) return platform::Fail(RegistrationAfterQuit());
    agentToken_ = answer.AgentToken;
    if (answer.StatusCode == common::AgentTaskNotExists) {
      if (install == Install::kRecords) dropped = dropAllRecords();
      Log().Info("there has no task to migrate, agent master init success");
    } else if (answer.StatusCode != common::AgentStatusOK) {
      return platform::Fail(answer.Message);
    } else if (install == Install::kRecords) {
      dropped = mergeMigrations(answer.Result);
      for (const auto& item : answer.Result) {
        const MigrationTaskInfo& record = *dispatchMap_.at(item.TaskID);
        Log().Trace("[task:%s] get taskinfo from server, object list url: %s, local file name: %s", item.TaskID,
                    common::RedactUrl(record.ListFileSliceURL), record.LocalTaskFileName);
      }
      Log().Info("total get %d tasks, agent master init success", answer.Result.size());
    }
  }
  removeDropped(dropped, false);
  return {};
}

platform::Result<void> AgentGenerator::loadTaskList() { return registerAndInstall(nullptr, Install::kRecords); }

platform::Result<void> AgentGenerator::reLoadTaskList(const std::string& expiredToken) {
  return registerAndInstall(&expiredToken, Install::kRecords);
}

platform::Result<void> AgentGenerator::renewAgentToken(const std::string& expiredToken) {
  return registerAndInstall(&expiredToken, Install::kTokenOnly);
}

void AgentGenerator::removeMigrationFiles(const MigrationTaskInfo& record) const {
  const std::string& id = record.TaskID;
  const auto path = SliceToDeleteWithRecord(record, cfg_.Agent.DataPath);
  if (path && utils::FileExists(*path)) {
    if (auto removed = RemoveSliceFile(*path); !removed) {
      Log().Error("[task:%s] remove local file %s err: %s", id, *path, removed.error().Message());
    } else {
      Log().Trace("[task:%s] remove local file %s success", id, *path);
    }
  }
  RemoveMigrationFolder(record, cfg_.Agent.DataPath);
}

void AgentGenerator::removeDropped(const DispatchMap& dropped, bool logDrop) const {
  for (const auto& [id, record] : dropped) {
    removeMigrationFiles(*record);
    if (logDrop) Log().Warn("[task:%s] has not in running task maps, now delete it", id);
  }
}

DispatchMap AgentGenerator::dropAllRecords() {
  DispatchMap dropped;
  dropped.swap(dispatchMap_);
  retireRecords(dropped);
  return dropped;
}

DispatchMap AgentGenerator::mergeMigrations(const std::vector<TaskInfoItem>& items) {
  for (const auto& item : items) mergeListedItem(item);
  const std::vector<std::string> listed = IdsOf(items);
  taskManager_.UpdateMigrationMap(listed);
  DispatchMap dropped;
  const std::set<std::string> listedSet(listed.begin(), listed.end());
  for (auto it = dispatchMap_.begin(); it != dispatchMap_.end();) {
    if (listedSet.contains(it->first)) {
      ++it;
    } else {
      retireRecord(*it->second);
      dropped.insert(dispatchMap_.extract(it++));
    }
  }
  return dropped;
}

platform::Result<void> AgentGenerator::updateDispatchTasks() {
  const std::string token = agentToken();
  auto answer = agentClient_->agentListTask(token);
  if (!answer) {
    Log().Error("query server get task list err: %s", answer.error().Message());
    return platform::Fail(answer.error());
  }
  if (answer->StatusCode == common::AgentTokenExpire) {
    Log().Warn("current agent token: %s has been expire, reload it now", common::MaskedKey(token.size()));
    return reLoadTaskList(token);
  }

  DispatchMap dropped;
  {
    std::lock_guard lock(mutex_);
    if (answer->StatusCode == common::AgentTaskNotExists) {
      Log().Trace("there has no task to migrate, place wait");
      dropped = dropAllRecords();
    } else if (answer->StatusCode != common::AgentStatusOK) {
      return platform::Fail(platform::Sprintf("query server list ret status code is %d, message: %s",
                                              answer->StatusCode, answer->Message));
    } else {
      Log().Trace("query server get %d tasks", answer->TotalCount);
      for (const auto& item : answer->Result) Log().Trace("list user task resp task:%#v", item);
      dropped = mergeMigrations(answer->Result);
    }
  }
  removeDropped(dropped, answer->StatusCode == common::AgentStatusOK);
  return {};
}

platform::Result<void> AgentGenerator::quit(AgentClient& via) {
  std::string token;
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
    token = agentToken_;
  }
  auto body = nuv::NewBodyFromBytes(MarshalJson(AgentQuitReqConfig{token}));
  if (!body) return platform::Fail(Log().Error("init quit task info body err: %s", body.error().Message()));
  if (auto sent = via.agentQuitTask(*body); !sent) {
    return platform::Fail(Log().Error("agent query server quit err: %s", sent.error().Message()));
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
