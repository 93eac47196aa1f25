#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "agent/dispatcher.h"
#include "agent/slice_download.h"
#include "agent/slice_file.h"
#include "agent/slice_reader.h"
#include "common/codes.h"
#include "logging/agentlog/log.h"
#include "platform/errno_error.h"
#include "platform/http/url.h"
#include "platform/sprintf.h"
#include "agent/config.h"
#include "utils/file_util.h"
#include "utils/saturating.h"

namespace agent {
namespace {

using agentlog::log::Logger;

constexpr int64_t kStatusDispatching = 2;

void DeleteSliceFile(const std::string& id, const std::string& path) {
  if (auto removed = RemoveSliceFile(path); !removed) {
    Logger.Error("[task:%s] delete local file %s err: %s", id, path, removed.error().Message());
  }
}

// A slice of the record that an earlier version left at the top of DataPath, where the
// slices of migrations given the same name were one file. One of the agent's own listing was
// written for this migration alone and may exist nowhere else once its URL has expired: it
// moves into the migration's folder. Any other may hold another migration's objects, so it
// goes, and the slice is downloaded again.
void TakeOverLegacySlice(const MigrationTaskInfo& record, const std::string& path) {
  const std::string& id = record.TaskID;
  const std::optional<std::string> legacy = LegacySlicePath(record, Cfg.Agent.DataPath);
  struct stat st {};
  if (!legacy || IsKeptSlice(*legacy) || ::lstat(legacy->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (!IsListingSlice(record)) {
    if (auto removed = RemoveSliceFile(*legacy); !removed) {
      Logger.Error("[task:%s] delete local file %s err: %s", id, *legacy, removed.error().Message());
    } else {
      Logger.Info("[task:%s] local file %s of an earlier version removed, the slice is downloaded again", id, *legacy);
    }
    return;
  }
  if (auto made = utils::MakeDirectories(std::filesystem::path(path).parent_path().string()); !made) {
    Logger.Error("[task:%s] move local file %s to %s err: %s", id, *legacy, path, made.error().Message());
  } else if (::rename(legacy->c_str(), path.c_str()) != 0) {
    Logger.Error("[task:%s] move local file %s to %s err: %s", id, *legacy, path, platform::ErrnoText(errno));
  } else {
    Logger.Info("[task:%s] local file %s of an earlier version moved to %s", id, *legacy, path);
  }
}

// Whether the slice file has the size of the record's last download; a file of another size
// is deleted, so the next turn downloads it again. The caller holds the buffer lock.
bool HasRecordedSize(const MigrationTaskInfo& record, const std::string& path) {
  const std::string& id = record.TaskID;
  if (record.LocalTaskFileSize == -1) {
    Logger.Error("[task:%s] record local file %s size is -1", id, path);
    return false;
  }
  std::error_code error;
  const auto found = std::filesystem::file_size(path, error);
  if (error) {
    Logger.Warn("[task:%s] get local file %s stat error: %s", id, path, error.message());
    return false;
  }
  if (static_cast<int64_t>(found) != record.LocalTaskFileSize) {
    Logger.Error("[task:%s] local file %s size not equal to task file size: %d != %d", id, path,
                 static_cast<int64_t>(found), record.LocalTaskFileSize);
    DeleteSliceFile(id, path);
    return false;
  }
  return true;
}

bool IsRefusal(common::MigrationErrorCodeType code) {
  return code == common::CodeTaskPoolFull || code == common::CodeTaskQuotaReached;
}

}  // namespace

common::MigrationErrorCodeType Dispatcher::sendTaskTotaskManager(MigrationTaskInfo& record) {
  const std::string& id = record.TaskID;
  common::CodedResult refusal;
  int64_t sent = 0;
  {
    std::lock_guard lock(record.TaskBuffer.Mu);
    while (!stop_.load()) {
      auto next = record.TaskBuffer.Next();
      if (!next) {
        Logger.Warn("[task:%s] get local task buffer front error: %s", id, next.error().Message());
        break;
      }
      common::CodedResult added = deps_.tasks.AddTask(*next);
      if (IsRefusal(added.code)) {
        // The turn ends here; the pause after the pass lasts until the pool has room or the
        // refusing budget's next second, whichever this refusal waits for.
        if (added.code == common::CodeTaskPoolFull) {
          outcome_.wantsRoom.store(true);
        } else if (const std::optional<int64_t> at = deps_.tasks.NextAdmission(**next)) {
          outcome_.NoteDue(utils::SaturatingMul(*at, 1000));
        }
        refusal = std::move(added);
        break;
      }
      record.TaskBuffer.LocalTaskBuffer.pop_front();
      ++sent;
    }
  }
  if (!refusal.ok()) {
    Logger.Warn("[task:%s] add to task manger failed due to flow control, ret: %s, err: %s", id,
                common::StatusCodeMap(refusal.code), refusal.message);
  }
  Logger.Info("[task:%s] actual send %d tasks to taskManager", id, sent);
  return refusal.code;
}

void Dispatcher::awaitSliceEnd(MigrationTaskInfo& record) {
  if (!record.DispcheckPoint.CurrentSliceReadDone) return;
  record.TaskBuffer.HasDoneTask->NotifyWhenAllEnded([wake = sleeper_.report] { wake->Notify(); });
}

void Dispatcher::startListing(MigrationTaskInfo& record) {
  const std::string& id = record.TaskID;
  if (!deps_.file_system_listing) {
    Logger.Trace("[task:%s] file system list err:%s", id, "local file system listing is not available");
    return;
  }
  // The listing keeps its record, even when the master drops the migration meanwhile.
  std::shared_ptr<MigrationTaskInfo> owner = record.shared_from_this();
  if (!listings_.Start(id, [this, owner] { return deps_.file_system_listing(*owner); })) {
    Logger.Trace("[task:%s] file system list err:%s", id, "cannot start the listing thread");
  }
}

void Dispatcher::dispatchRecord(MigrationTaskInfo& record) {
  const std::string& id = record.TaskID;
  {
    std::lock_guard lock(record.TaskBuffer.Mu);
    Logger.Trace("[task:%s] task information:%#v", id, record);
  }
  if (record.SrcDataProvider == common::kFileSystemProvider) {
    // Its walk goes on beside this pass; until it ends the migration has nothing to dispatch.
    if (listings_.Running(id)) return;
    if (record.FileSystemListDone == 0 && record.FileSystemLocalListDone == 0) {
      if (const std::optional<int64_t> retryAt = listings_.RetryAt(id)) {
        Logger.Trace("[task:%s] file system list failed, tried again in %d ms", id,
                     *retryAt - deps_.clock.MonotonicMillis());
        outcome_.NoteDue(*retryAt);
      } else {
        startListing(record);
      }
      return;
    }
  }
  {
    std::lock_guard lock(record.TaskBuffer.Mu);
    Logger.Trace("[task:%s] start to dispatch, local file: %s", id,
                 SlicePath(record, Cfg.Agent.DataPath).value_or(""));
    const auto quota = deps_.tasks.GetBucketFlowControl(record.DstBucket);
    Logger.Trace("[task:%s] dst bucket:%s, quota exist:%t, bucket quota map:%#v", id, record.DstBucket,
                 quota.has_value(), quota.value_or(common::QuotaCfg{}));
    if (record.DispcheckPoint.CurrentSliceDispatchDone) {
      Logger.Info("[task:%s] current slice has dispatched done", id);
      return;
    }
    if (record.DispcheckPoint.DispatchDone) {
      Logger.Info("[task:%s] has been dispatched done", id);
      return;
    }
    if (record.RunningStatus != kStatusDispatching) {
      Logger.Trace("[task:%s] running status is: %d not allow dispatch", id, record.RunningStatus);
      return;
    }
  }
  if (IsRefusal(sendTaskTotaskManager(record))) return;
  {
    std::lock_guard lock(record.TaskBuffer.Mu);
    if (record.DispcheckPoint.CurrentSliceDispatchDone) {
      Logger.Trace("[task:%s] dispatch done: %t, running status: %d", id, record.DispcheckPoint.DispatchDone,
                   record.RunningStatus);
      return;
    }
    if (record.DispcheckPoint.CurrentSliceReadDone) {
      Logger.Debug("[task:%s] current slice read done", id);
      MarkSliceDispatchedOnceCounted(record);
      awaitSliceEnd(record);
      return;
    }
  }
  feedSliceRecord(record);
  // The tasks just read go to the pool in this same turn: left in the buffer they would wait
  // for the next pass while the pool has room for them. The read still takes at most the
  // buffer's bound, and admission control still sets the pace.
  bool read = false;
  {
    std::lock_guard lock(record.TaskBuffer.Mu);
    read = !record.TaskBuffer.LocalTaskBuffer.empty();
    awaitSliceEnd(record);
  }
  if (!read || IsRefusal(sendTaskTotaskManager(record))) return;
  // All of it admitted: the next lines can follow as soon as the pool has room for them.
  std::lock_guard lock(record.TaskBuffer.Mu);
  if (!record.DispcheckPoint.CurrentSliceReadDone) outcome_.wantsRoom.store(true);
}

// Steps on the current slice file: download when it is missing, check its size, read it.
// The buffer lock is held around each check and update, never across the download.
void Dispatcher::feedSliceRecord(MigrationTaskInfo& record) {
  const std::string& id = record.TaskID;
  std::string path;
  std::string url;
  bool download = false;
  {
    std::lock_guard lock(record.TaskBuffer.Mu);
    const std::optional<std::string> slice = SlicePath(record, Cfg.Agent.DataPath);
    if (!slice) return;
    path = *slice;
    if (!utils::FileExists(path)) TakeOverLegacySlice(record, path);
    download = !utils::FileExists(path) && record.IsListFileURLValid;
    url = record.ListFileSliceURL;
  }
  if (download) {
    auto size = downloadFile2Local(deps_.downloads, url, path, &stop_);
    if (stop_.load()) {
      // The stop may have deleted the slices already: one that came in meanwhile goes too.
      std::lock_guard lock(record.TaskBuffer.Mu);
      if (size && SliceToDeleteWithRecord(record, Cfg.Agent.DataPath) == path) DeleteSliceFile(id, path);
      return;
    }
    std::lock_guard lock(record.TaskBuffer.Mu);
    if (SlicePath(record, Cfg.Agent.DataPath) != path || record.ListFileSliceURL != url) {
      // A report answer moved the migration to another slice meanwhile.
      DeleteSliceFile(id, path);
      return;
    }
    record.LocalTaskFileSize = size.value_or(-1);
    if (!size) {
      Logger.Error("[task:%s] download object list file to local %s from %s err: %s", id, path,
                   platform::http::RedactUrl(url), size.error().Message());
      record.IsListFileURLValid = false;
      DeleteSliceFile(id, path);
      return;
    }
    Logger.Trace("[task:%s] download object list file to local: %s success", id, path);
    record.IsListFileURLValid = true;
  }
  {
    std::lock_guard lock(record.TaskBuffer.Mu);
    if (!utils::FileExists(path)) {
      Logger.Error("[task:%s] local file %s not exists, maybe download failed", id, path);
      return;
    }
    // A slice of the agent's own listing is whole whenever the master names it: the master
    // holds only listings whose slices were all written and uploaded, and a download is
    // renamed into place whole. No download of this record recorded its size, and after a
    // registration or a restart none could have.
    if (!IsListingSlice(record) && !HasRecordedSize(record, path)) return;
  }
  generateTaskTolocalBuffer(record, stop_, deps_.clock);
}

}  // namespace agent
