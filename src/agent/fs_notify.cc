/*
 * Tells the master about a finished local listing, and keeps an undelivered notification per
 * migration so a later attempt resends it instead of walking the tree again.
 * listFileSystemMigration first takes any stored notification out of unsentFsNotify_ under
 * fsNotifyMu_ and resends it; otherwise it lists and builds a fresh notification from the slices
 * and the record's totals. sendFileSystemNotify is the single send path: success sets
 * FileSystemLocalListDone, and failure stores the notification back.
 */
#include <utility>

#include "agent/fs_list.h"
#include "agent/generator.h"
#include "agent/json_record.h"
#include "common/codes.h"
#include "logging/agentlog/log.h"
#include "nuv-sdk/nuv/body.h"
#include "platform/sprintf.h"

namespace agent {
namespace {

using agentlog::log::Logger;

}  // namespace

bool AgentGenerator::listFileSystemMigration(MigrationTaskInfo& record) {
  const std::string& id = record.TaskID;
  std::optional<AgentFileSystemNotify> unsent;
  {
    std::lock_guard lock(fsNotifyMu_);
    // The notification is removed under the lock before sending. A failed send puts it back, so
    // the map holds at most one per migration.
    if (auto found = unsentFsNotify_.find(id); found != unsentFsNotify_.end()) {
      unsent = std::move(found->second);
      unsentFsNotify_.erase(found);
    }
  }
  if (unsent) {
    // The directory was listed already; only the master's acceptance is missing.
    if (auto sent = sendFileSystemNotify(record, std::move(*unsent)); !sent) {
      Logger.Warn("[task:%s] file system notify migration master err:%s", id, sent.error().Message());
      return false;
    }
    return true;
  }
  auto listing = FileSystemListLocal(record);
  if (!listing) {
    Logger.Warn("[task:%s] file system list err:%s", id, listing.error().Message());
    return false;
  }
  if (auto sent = FileSystemNotifyMaster(record, listing->slices); !sent) {
    Logger.Warn("[task:%s] file system notify migration master err:%s", id, sent.error().Message());
    return false;
  }
  return true;
}

platform::Result<void> AgentGenerator::FileSystemNotifyMaster(MigrationTaskInfo& record,
                                                              const std::vector<FetchInfo>& slices) {
  AgentFileSystemNotify notify;
  // Each slice's status starts at 0.
  for (const auto& slice : slices) notify.FetchStatus.push_back({slice.FileName, slice.FetchURL, 0});
  {
    // FileSystemListLocal writes these totals under the same buffer lock.
    std::lock_guard lock(record.TaskBuffer.Mu);
    const FileSystemListCheckPoint& totals = record.FSListCheckPoint;
    notify.SliceIndexNum = totals.SliceIndexNum;
    notify.TotalCount = totals.TotalCount;
    notify.TotalBytes = totals.TotalBytes;
    notify.FsListDone = totals.FsListDone;
  }
  notify.TaskID = record.TaskID;
  notify.DstBucket = record.DstBucket;
  return sendFileSystemNotify(record, std::move(notify));
}

platform::Result<void> AgentGenerator::sendFileSystemNotify(MigrationTaskInfo& record, AgentFileSystemNotify notify) {
  Logger.Trace("agent file system notify body: %#v", notify);
  // Every failure path runs through this lambda, so each one ends in the storing branch below.
  auto sent = [&]() -> platform::Result<void> {
    auto body = nuv::NewBodyFromBytes(MarshalJson(notify));
    if (!body) {
      Logger.Error("init update task info body err: %s", body.error().Message());
      return platform::Fail(body.error());
    }
    auto answer = agentClient_->agentFileSystemNotify(*body);
    if (!answer) {
      Logger.Error("query server file system notify task info err: %s", answer.error().Message());
      return platform::Fail(answer.error());
    }
    // A reply that arrives but carries a non-OK status still counts as a failure, so the
    // notification is kept for a retry.
    if (answer->StatusCode != common::AgentStatusOK) {
      return platform::Fail(platform::Sprintf("query server file system notify ret status code is: %s, message: %s",
                                              common::AgentStatusMap(answer->StatusCode), answer->Message));
    }
    return {};
  }();
  if (sent) {
    // Listed once per run: from now on the migration waits for the master's slices.
    std::lock_guard lock(record.TaskBuffer.Mu);
    record.FileSystemLocalListDone = 1;
  } else {
    std::lock_guard lock(fsNotifyMu_);
    // insert_or_assign makes a later failed notification replace an earlier one for the same
    // TaskID.
    unsentFsNotify_.insert_or_assign(record.TaskID, std::move(notify));
  }
  return sent;
}

}  // namespace agent
