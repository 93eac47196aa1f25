#include "agent/slice_reader.h"

#include "agent/config.h"
#include "agent/slice_file.h"
#include "logging/agentlog/log.h"

namespace agent {
namespace {

using agentlog::log::Logger;

// A slice read to its end is no longer needed, except one of the agent's own listing: it
// exists only here, and after a restart before the master has moved on it is read again.
void RemoveReadSlice(const MigrationTaskInfo& record, const std::string& path) {
  if (IsKeptSlice(path) || IsListingSlice(record)) return;
  if (auto removed = RemoveSliceFile(path); !removed) {
    Logger.Warn("[task:%s] remove local file %s err: %s", record.TaskID, path, removed.error().Message());
  } else {
    Logger.Trace("[task:%s] remove local file %s success", record.TaskID, path);
  }
}

// Lines that are not blank but name no object. Those after the last line taken are read
// again by the next call, so they are told only once the saved offset has passed them or
// the slice has ended, and each is told once.
class SkippedLines {
 public:
  void Skip(int64_t offset) {
    if (pending_ == 0) pendingFirst_ = offset;
    ++pending_;
  }
  void Pass() {
    if (pending_ == 0) return;
    if (count_ == 0) first_ = pendingFirst_;
    count_ += pending_;
    pending_ = 0;
  }
  void Report(const std::string& id, const std::string& path) const {
    if (count_ == 0) return;
    Logger.Warn("[task:%s] local file %s: lines with fewer than three fields were not read: %d, the first at offset %d",
                id, path, count_, first_);
  }

 private:
  int64_t count_ = 0;
  int64_t first_ = 0;
  int64_t pending_ = 0;
  int64_t pendingFirst_ = 0;
};

// Whether the agent log takes DEBUG lines, in which the progress report names every object it
// counts as done: only then does a done task keep its name until it is counted.
bool SucceededNamesLogged() {
  for (const auto& [name, filter] : Logger.filters()) {
    if (filter.Level <= logengine::DEBUG) return true;
  }
  return false;
}

}  // namespace

SliceTaskSource NewSliceTaskSource(const MigrationTaskInfo& record) {
  SliceTaskSource source;
  common::TaskPrototype& t = *source.prototype;
  t.Type = common::MigrationTaskType;
  t.SrcType = SliceSourceType(record.SrcDataProvider, record.DstEndpoint);
  t.SrcAkEncrypt = record.SrcAkEncrypt;
  t.SrcSkEncrypt = record.SrcSkEncrypt;
  t.SrcEndpoint = record.SrcEndpoint;
  t.SrcBucketName = record.SrcBucket;
  t.SrcRegion = record.SrcRegion;
  t.SrcPrefix = record.SrcPrefix;
  t.DstAkEncrypt = record.DstAkEncrypt;
  t.DstSkEncrypt = record.DstSkEncrypt;
  t.DstEndpoint = record.DstEndpoint;
  t.DstBucketName = record.DstBucket;
  t.DstRegion = record.DstRegion;
  t.DstPrefix = record.DstPrefix;
  t.DstStorageClass = record.DstStorageClass;
  t.DstBucketStorageClass = record.DstBucketStorageClass;
  t.DstACL = record.DstACL;
  t.EncryptionType = 1;
  t.MigTaskInfoID = record.TaskID;
  t.Strategy = record.Strategy;
  t.TaskExpiretime = Cfg.Agent.TaskExpireTime;
  t.MaxRetryTime = Cfg.Agent.DispatchMaxRetryTimes;
  source.url_list = IsURLSource(t.SrcType);
  source.keep_path = record.KeepPath == 1;
  return source;
}

platform::Result<void> processObjectTransfer(const SliceTaskSource& source, const std::vector<std::string>& fields,
                                             int64_t offset, MigrationTaskInfo& record,
                                             const platform::Clock& clock) {
  return record.TaskBuffer.Add(MakeSliceTask(source, fields, offset, clock.NowUnixSeconds()));
}

void generateTaskTolocalBuffer(MigrationTaskInfo& record, const std::atomic<bool>& stop,
                               const platform::Clock& clock) {
  std::lock_guard lock(record.TaskBuffer.Mu);
  const std::string& id = record.TaskID;
  DispatchCheckPoint& checkpoint = record.DispcheckPoint;
  Logger.Trace("[task:%s] generate task from local object list, and send to local buffer, read offset: %d", id,
               checkpoint.Offset);
  const std::optional<std::string> slice = SlicePath(record, Cfg.Agent.DataPath);
  if (!slice) return;
  const std::string& path = *slice;
  auto file = SliceFile::Open(path, checkpoint.Offset);
  if (!file) {
    Logger.Warn("[task:%s] open local file %s error: %s", id, path, file.error().Message());
    return;
  }
  const SliceTaskSource source = NewSliceTaskSource(record);
  record.TaskBuffer.HasDoneTask->KeepSucceededNames(SucceededNamesLogged());
  int64_t position = checkpoint.Offset;
  int64_t count = 0;
  SkippedLines skipped;
  std::vector<std::string> fields;
  while (!stop.load()) {
    auto line = file->NextLine();
    if (!line) {
      Logger.Error("[task:%s] read local file %s error: %s", id, path, line.error().Message());
      break;
    }
    if (!line->has_value()) {
      Logger.Info("[task:%s] local object list file read EOF", id);
      skipped.Pass();
      SplitSliceLine(file->tail(), fields);
      if (!fields.empty()) {
        Logger.Warn("[task:%s] local file %s: its last line has no line feed and was not read (%d bytes at offset %d)",
                    id, path, file->tailBytes(), position);
      }
      checkpoint.CurrentSliceReadDone = true;
      RemoveReadSlice(record, path);
      break;
    }
    const int64_t start = position;
    position += static_cast<int64_t>((*line)->size());
    SplitSliceLine(**line, fields);
    if (!IsTaskLine(fields)) {
      if (!fields.empty()) skipped.Skip(start);
      continue;
    }
    if (auto added = processObjectTransfer(source, fields, position, record, clock); !added) {
      Logger.Warn("[task:%s] add task to local buffer err: %s", id, added.error().Message());
      break;
    }
    checkpoint.Offset = position;
    skipped.Pass();
    ++count;
  }
  skipped.Report(id, path);
  Logger.Info("[task:%s] generate %d tasks to local buffer", id, count);
}

}  // namespace agent
