/*
 * Keeps the agent's session with the master and one record per migration it lists. init makes the
 * client and registers. registerAndInstall sends the request through registerAgent under
 * sessionMu_ alone, then installs the token and records in one hold of mutex_. updateDispatchTasks
 * lists with the current token and registers again when the master finds it expired. Records that
 * leave the map are retired from the task pool while the lock is held; their files are removed by
 * removeDeparted only after it is released. Once quit has set quit_, every later registration
 * fails.
 */
#include "agent/generator.h"

#include <atomic>
#include <set>
#include <utility>
#include <vector>

#include "agent/slice_file.h"
#include "common/redact.h"
#include "logging/agentlog/log.h"
#include "nuv-sdk/nuv/body.h"
#include "platform/sprintf.h"
#include "utils/file_util.h"

namespace agent {
namespace {

auto& Log() { return agentlog::log::Logger; }

// Set once by InitDefaultAgentGenerator; atomic so DefaultAgentGenerator can read it from any
// thread without a lock.
std::atomic<AgentGenerator*> default_agent_generator{nullptr};

platform::Error RegistrationAfterQuit() {
  return platform::Error("the agent has quit the master, it registers no more");
}

// The master holds other progress for the migration than it last acknowledged. The caller
// holds the record's buffer lock.
bool MasterMovedOn(const MigrationTaskInfo& record, const TaskInfoItem& item) {
  return record.Acknowledged != ProgressOf(item);
}

// Keeps the items' order and any duplicate ids; the pool receives this list as it stands.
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
  // The pool forgets the tasks of any earlier records before the map is emptied, so none of them
  // outlives its record.
  retireRecords(dispatchMap_);
  dispatchMap_.clear();
  // On failure nothing is registered and agentClient_ keeps its previous value.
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
  // Held across the whole request, so a second registration waits and then sees the token the
  // first one installed.
  std::lock_guard session(sessionMu_);
  {
    std::lock_guard lock(mutex_);
    if (quit_) return platform::Fail(RegistrationAfterQuit());
    // With a null expiredToken a request is always sent. Otherwise a mismatch means another
    // registration already replaced that token, and the empty optional tells registerAndInstall to
    // install nothing.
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
  // An empty optional is success with nothing to install: the registration that renewed the token
  // already installed its answer.
  if (!*registered) return {};
  const AgentInitResBody& answer = **registered;
  // Filled under the lock; the files of these records are removed at the end, after the lock is
  // let go.
  Departures departed;
  {
    std::lock_guard lock(mutex_);
    // A stop that came while the request was in flight has quit the session it would open.
    if (quit_) return platform::Fail(RegistrationAfterQuit());
    // The token is taken over before the status code is looked at, so it is installed whatever
    // that code is.
    agentToken_ = answer.AgentToken;
    // With no migration left, kRecords drops every record, while kTokenOnly keeps them for the
    // next listing to settle.
    if (answer.StatusCode == common::AgentTaskNotExists) {
      if (install == Install::kRecords) departed.dropped = dropAllRecords();
      Log().Info("there has no task to migrate, agent master init success");
    } else if (answer.StatusCode != common::AgentStatusOK) {
      return platform::Fail(answer.Message);
    } else if (install == Install::kTokenOnly) {
      // Only flags records here; the map keeps the same entries.
      markSuperseded(answer.Result);
    } else {
      departed = mergeMigrations(answer.Result, Merge::kRegistration);
      for (const auto& item : answer.Result) {
        // Cannot throw: mergeMigrations has just inserted, kept or rebuilt every listed id.
        const MigrationTaskInfo& record = *dispatchMap_.at(item.TaskID);
        Log().Trace("[task:%s] get taskinfo from server, object list url: %s, local file name: %s", item.TaskID,
                    common::RedactUrl(record.ListFileSliceURL), record.LocalTaskFileName);
      }
      Log().Info("total get %d tasks, agent master init success", answer.Result.size());
    }
  }
  // A drop found at registration is not warned about; only a listing logs it.
  removeDeparted(departed, false);
  return {};
}

platform::Result<void> AgentGenerator::loadTaskList() { return registerAndInstall(nullptr, Install::kRecords); }

platform::Result<void> AgentGenerator::reLoadTaskList(const std::string& expiredToken) {
  return registerAndInstall(&expiredToken, Install::kRecords);
}

platform::Result<void> AgentGenerator::renewAgentToken(const std::string& expiredToken) {
  return registerAndInstall(&expiredToken, Install::kTokenOnly);
}

// The slice file is removed only when SliceToDeleteWithRecord names one and it still exists. A
// failed removal is logged, and the folder is removed in either case.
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

// Runs without the generator lock, since removing files must not happen while it is held.
void AgentGenerator::removeDeparted(const Departures& departed, bool logDrop) const {
  for (const auto& [id, record] : departed.dropped) {
    removeMigrationFiles(*record);
    if (logDrop) Log().Warn("[task:%s] has not in running task maps, now delete it", id);
  }
  // Before the next pass, on the generation thread: the successor has no file yet.
  for (const auto& [id, record] : departed.replaced) removeMigrationFiles(*record);
}

// The swap leaves the map empty and hands its whole former contents to the caller, each record
// already retired.
DispatchMap AgentGenerator::dropAllRecords() {
  DispatchMap dropped;
  dropped.swap(dispatchMap_);
  retireRecords(dropped);
  return dropped;
}

// Items are merged first, which may add rebuilt records to replaced. The pool is then told the
// listed ids, and every unlisted record is retired and moved into dropped. Example: map {a, b},
// items [a, c] gives a kept or rebuilt, c added, b dropped, and the pool told [a, c].
AgentGenerator::Departures AgentGenerator::mergeMigrations(const std::vector<TaskInfoItem>& items, Merge merge) {
  Departures departed;
  for (const auto& item : items) mergeListedItem(item, merge, departed.replaced);
  const std::vector<std::string> listed = IdsOf(items);
  taskManager_.UpdateMigrationMap(listed);
  const std::set<std::string> listedSet(listed.begin(), listed.end());
  for (auto it = dispatchMap_.begin(); it != dispatchMap_.end();) {
    if (listedSet.contains(it->first)) {
      ++it;
    } else {
      retireRecord(*it->second);
      // extract on a copy of the iterator before it moves on keeps the loop's iterator valid while
      // the node leaves the map.
      departed.dropped.insert(dispatchMap_.extract(it++));
    }
  }
  return departed;
}

// Ids the agent does not hold are skipped. The flag is only set here, never cleared; a rebuild in
// mergeListedItem replaces the flagged record.
void AgentGenerator::markSuperseded(const std::vector<TaskInfoItem>& items) {
  for (const auto& item : items) {
    const auto found = dispatchMap_.find(item.TaskID);
    if (found == dispatchMap_.end()) continue;
    MigrationTaskInfo& record = *found->second;
    std::lock_guard buffer(record.TaskBuffer.Mu);
    if (MasterMovedOn(record, item)) record.SupersededByMaster = true;
  }
}

platform::Result<void> AgentGenerator::updateDispatchTasks() {
  // Read once under the lock and sent without it; the same value goes to reLoadTaskList, so a
  // token already renewed meanwhile sends no second registration.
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

  Departures departed;
  {
    std::lock_guard lock(mutex_);
    // The master has nothing for the agent: every record leaves, and its files are removed after
    // the lock is let go.
    if (answer->StatusCode == common::AgentTaskNotExists) {
      Log().Trace("there has no task to migrate, place wait");
      departed.dropped = dropAllRecords();
    } else if (answer->StatusCode != common::AgentStatusOK) {
      return platform::Fail(platform::Sprintf("query server list ret status code is %d, message: %s",
                                              answer->StatusCode, answer->Message));
    } else {
      Log().Trace("query server get %d tasks", answer->TotalCount);
      for (const auto& item : answer->Result) Log().Trace("list user task resp task:%#v", item);
      departed = mergeMigrations(answer->Result, Merge::kListing);
    }
  }
  // The drop warning is logged only after a successful listing, not when the master had no
  // migration at all.
  removeDeparted(departed, answer->StatusCode == common::AgentStatusOK);
  return {};
}

platform::Result<void> AgentGenerator::quit(AgentClient& via) {
  std::string token;
  {
    std::lock_guard lock(mutex_);
    // Set before the request is sent, so even when sending fails, a registration still in flight
    // installs nothing: registerAndInstall checks quit_ again after its request.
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
// local. A registration that finds the master holding other progress than it last
// acknowledged, and a listing after one that could not rebuild the record at once, rebuild it
// from the master's item: the master's record holds, and what the agent counted beyond it is
// copied again. The caller holds the generator lock.
void AgentGenerator::mergeListedItem(const TaskInfoItem& item, Merge merge, DispatchMap& replaced) {
  // An unknown id becomes a new record built from the master's item, with nothing to retire or
  // remove.
  const auto found = dispatchMap_.find(item.TaskID);
  if (found == dispatchMap_.end()) {
    dispatchMap_.emplace(item.TaskID, taskItem2TaskInfo(item, cfg_));
    Log().Trace("[task:%s] join in local dispatch map", item.TaskID);
    return;
  }
  MigrationTaskInfo& record = *found->second;
  // The buffer lock is needed to read SupersededByMaster and Acknowledged consistently.
  std::unique_lock buffer(record.TaskBuffer.Mu);
  if (record.SupersededByMaster || (merge == Merge::kRegistration && MasterMovedOn(record, item))) {
    // Copied under the buffer lock so the warning reports the values that decided the rebuild.
    const MasterProgress acknowledged = record.Acknowledged;
    buffer.unlock();
    Log().Warn("[task:%s] the master holds [Offset: %d, FinishedCount: %d, FailedCount: %d], not what it acknowledged "
               "[Offset: %d, FinishedCount: %d, FailedCount: %d]: the migration resumes from the master's record",
               item.TaskID, item.Offset, item.FinishedCount, item.FailedCount, acknowledged.Offset,
               acknowledged.FinishedCount, acknowledged.FailedCount);
    retireRecord(record);
    // The new record takes the map slot and the old one goes to replaced. There it is retired, and
    // its files are removed by removeDeparted before the next pass.
    replaced.insert_or_assign(item.TaskID, std::exchange(found->second, taskItem2TaskInfo(item, cfg_)));
    return;
  }
  Log().Trace("dispatch task:%#v", record);
  // A kept record takes only these fields from the master; its counters and offsets stay local.
  record.RunningStatus = item.RunningStatus;
  record.DispcheckPoint.DispatchDone = item.DispatchDone;
  record.SnapShotCheckPoint.DispatchDone = item.DispatchDone;
  record.DailyStartTime = item.DailyStartTime;
  record.DailyEndTime = item.DailyEndTime;
  // Only a local file-system source also takes over its listing state.
  if (record.SrcDataProvider != kFileSystemProvider) return;
  record.FileSystemListDone = item.FileSystemListDone;
  record.DispcheckPoint.DispatchProcessedCount.TotalObjectCount = item.TotalCount;
  record.DispcheckPoint.ListFileSliceNum = item.ListFileSliceIndex;
  // Slice URL and file name are filled only when the record has neither, so a record that already
  // has one keeps its own.
  if (record.LocalTaskFileName.empty() && record.ListFileSliceURL.empty()) {
    record.ListFileSliceURL = item.ListFileSliceURL;
    // Without a URL the master's slice name is used as given; otherwise the local name comes from
    // SliceFileName.
    record.LocalTaskFileName =
        item.ListFileSliceURL.empty() ? item.ListFileSliceName : SliceFileName(record, item.ListFileSliceName);
  }
}

AgentGenerator& InitDefaultAgentGenerator(common::TaskManager& taskManager) {
  // Made by the first call alone; never destroyed, as threads that outlive main use it.
  static AgentGenerator* const generator = [&] {
    auto* made = new AgentGenerator(taskManager);
    default_agent_generator.store(made);
    return made;
  }();
  return *generator;
}

AgentGenerator* DefaultAgentGenerator() { return default_agent_generator.load(); }

}  // namespace agent
