#pragma once

// The migration tracker: registers the agent with the master, keeps the agent token and one
// local record per migration the master lists, and tells the task pool which migrations run.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/config.h"
#include "agent/fs_list.h"
#include "agent/master_client.h"
#include "agent/migration_record.h"
#include "common/task_manager.h"
#include "platform/error.h"

namespace agent {

using DispatchMap = std::map<std::string, std::shared_ptr<MigrationTaskInfo>>;

// Lock order: the session lock (sessionMu_, held across a registration request; it only
// keeps registrations one at a time), then the generator lock (mutex_), then a record's
// TaskBuffer.Mu, then the task pool's and the flow control's locks; a record's ledger lock
// comes last.
class AgentGenerator {
 public:
  // Reads [Account], [Server] and [Agent] of cfg, which outlives the tracker.
  explicit AgentGenerator(common::TaskManager& taskManager, const Configure& cfg = Cfg);
  AgentGenerator(const AgentGenerator&) = delete;
  AgentGenerator& operator=(const AgentGenerator&) = delete;

  // Makes the master client and registers; run once, before any other thread uses the tracker.
  platform::Result<void> init();
  // Registration; the answer is installed under the generator lock, which is never held
  // while a request is in flight or a file is removed. The master's migrations join the
  // records as a listing's do: a migration already known keeps its local progress while the
  // master still holds the progress it last acknowledged, and is rebuilt from the master's
  // item otherwise (a master restored from a backup, a migration restarted by its operator).
  platform::Result<void> loadTaskList();
  // Registration after the master found `expiredToken` expired in a listing: the records the
  // master still lists are kept or rebuilt as by loadTaskList (counts the master has not
  // acknowledged would otherwise be copied again), the others are dropped. Nothing is sent
  // when another registration has replaced that token meanwhile.
  platform::Result<void> reLoadTaskList(const std::string& expiredToken);
  // The same after a progress report was refused with an expired token, on the update thread:
  // the token is taken over, so the refused report can be sent again at once, and a record
  // whose progress the master no longer holds is marked SupersededByMaster, so that it is not
  // reported over the master's; the next listing brings the records up to date.
  platform::Result<void> renewAgentToken(const std::string& expiredToken);
  // The refresh before every dispatch pass, on the generation thread.
  platform::Result<void> updateDispatchTasks();
  // Ends the session with the master: sends the quit request through `via` with the token of
  // the last registration and installs no registration after that, so neither one in flight
  // nor a listing that finds the token expired once the agent has quit can sign it in again.
  // It never waits for a registration in flight. May be called again when it failed.
  platform::Result<void> quit(AgentClient& via);
  // Deletes the files of a migration that has left (or is leaving) the agent: its folder with
  // what is in it, but for the slices that are kept (see SliceToDeleteWithRecord).
  void removeMigrationFiles(const MigrationTaskInfo& record) const;

  // Calls f(records, agentToken) under the generator lock and returns what f returns. A
  // registration installs its token and its records in one hold of the lock, so the token
  // f sees is that of the registration that made the records. f must not send a request or
  // touch a file: copy out what it needs and do that after.
  template <class F>
  decltype(auto) WithRecords(F&& f) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(std::as_const(dispatchMap_), std::as_const(agentToken_));
  }
  // The records without the lock, for the generation thread alone (the one that runs
  // updateDispatchTasks, and init before that thread starts): only it changes the map, and
  // never while it reads it.
  const DispatchMap& RecordsOnGenerationThread() const { return dispatchMap_; }
  // The token of the last registration (takes the generator lock).
  std::string agentToken() const;
  // The master client made by init from [Server] Host and Path; every master action of the
  // agent goes through it. Null before init.
  const std::shared_ptr<AgentClient>& agentClient() const { return agentClient_; }

  // A "FILESYSTEM" migration without a listing, beside the dispatch passes: lists it and tells
  // the master, or only tells the master again when an earlier notification was not accepted.
  // True once the master accepted it; a failure is logged at WARNING.
  bool listFileSystemMigration(MigrationTaskInfo& record);
  // Walks SrcPrefix into slices in DataPath and uploads them to the temporary bucket.
  platform::Result<LocalListing> FileSystemListLocal(MigrationTaskInfo& record);
  // Reports the slices and the listing's totals (fsNotify); FileSystemLocalListDone is set
  // once the master accepted them, and a refused report is kept to be sent again.
  platform::Result<void> FileSystemNotifyMaster(MigrationTaskInfo& record,
                                                              const std::vector<FetchInfo>& slices);
  // The master's temporary upload credentials and bucket for one listing.
  platform::Result<TemporaryUploadSTS> generateTemporarySTSAndBucketName(
      const MigrationTaskInfo& record, const std::string& baseFileName);

 private:
  // A record leaves the map, dropped or about to be rebuilt from the master's checkpoint: the
  // pool forgets its tasks, so none of them is handed out again or counted for a record that
  // no longer exists. The caller holds the generator lock.
  void retireRecord(const MigrationTaskInfo& record);
  void retireRecords(const DispatchMap& records);
  enum class Install { kRecords, kTokenOnly };
  // Sends the registration; none when `expiredToken` is given and no longer the current one.
  platform::Result<std::optional<AgentInitResBody>> registerAgent(const std::string* expiredToken);
  platform::Result<void> registerAndInstall(const std::string* expiredToken, Install install);
  // Records taken out of the map, their files to be removed once the lock is let go.
  struct Departures {
    DispatchMap dropped;   // the master no longer names them
    DispatchMap replaced;  // rebuilt from the master's item
  };
  enum class Merge { kListing, kRegistration };
  // Merges the master's migrations into the records and hands their ids to the pool. The
  // caller holds the generator lock.
  Departures mergeMigrations(const std::vector<TaskInfoItem>& items, Merge merge);
  // Takes every record out of the map (the master has no migration for the agent).
  DispatchMap dropAllRecords();
  void removeDeparted(const Departures& departed, bool logDrop) const;
  void mergeListedItem(const TaskInfoItem& item, Merge merge, DispatchMap& replaced);
  // Marks the records whose progress the master no longer holds. The caller holds the
  // generator lock.
  void markSuperseded(const std::vector<TaskInfoItem>& items);
  platform::Result<void> sendFileSystemNotify(MigrationTaskInfo& record, AgentFileSystemNotify notify);

  common::TaskManager& taskManager_;
  const Configure& cfg_;
  std::shared_ptr<AgentClient> agentClient_;

  std::mutex sessionMu_;

  mutable std::mutex mutex_;
  DispatchMap dispatchMap_;  // protected by mutex_; written by the generation thread alone
  std::string agentToken_;   // protected by mutex_
  bool quit_ = false;        // protected by mutex_

  std::mutex fsNotifyMu_;  // guards the map below; never held across a request
  // Listings the master has not accepted yet, by migration id.
  std::map<std::string, AgentFileSystemNotify> unsentFsNotify_;
};

// The process's tracker: made once by the agent's start-up wiring and never destroyed.
AgentGenerator& InitDefaultAgentGenerator(common::TaskManager& taskManager);
// Null until InitDefaultAgentGenerator ran.
AgentGenerator* DefaultAgentGenerator();

}  // namespace agent
