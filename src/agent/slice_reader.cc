#include "agent/slice_reader.h"

#include "agent/config.h"
#include "agent/slice_file.h"
#include "logging/agentlog/log.h"

namespace agent {
namespace {

using agentlog::log::Logger;

void RemoveReadSlice(const std::string& id, const std::string& path) {
  if (IsKeptSlice(path)) return;
  if (auto removed = RemoveSliceFile(path); !removed) {
    Logger.Warn("[task:%s] remove local file %s err: %s", id, path, removed.error().Message());
  } else {
    Logger.Trace("[task:%s] remove local file %s success", id, path);
  }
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
  source.url_list = record.SrcDataProvider == "HTTP";
  source.keep_path = record.KeepPath == 1;
  return source;
}

platform::Result<void> processObjectTransfer(const SliceTaskSource& source, const std::vector<std::string>& fields,
                                             int64_t offset, MigrationTaskInfo& record,
                                             const common::Clock& clock) {
  return record.TaskBuffer.Add(MakeSliceTask(source, fields, offset, clock.NowUnixSeconds()));
}

void generateTaskTolocalBuffer(MigrationTaskInfo& record, const std::atomic<bool>& stop,
                               const common::Clock& clock) {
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
  int64_t position = checkpoint.Offset;
  int64_t count = 0;
  std::vector<std::string> fields;
  while (!stop.load()) {
    auto line = file->NextLine();
    if (!line) {
      Logger.Error("[task:%s] read local file %s error: %s", id, path, line.error().Message());
      break;
    }
    if (!line->has_value()) {
      Logger.Info("[task:%s] local object list file read EOF", id);
      checkpoint.CurrentSliceReadDone = true;
      RemoveReadSlice(id, path);
      break;
    }
    position += static_cast<int64_t>((*line)->size());
    SplitSliceLine(**line, fields);
    if (!IsTaskLine(fields)) continue;
    if (auto added = processObjectTransfer(source, fields, position, record, clock); !added) {
      Logger.Warn("[task:%s] add task to local buffer err: %s", id, added.error().Message());
      break;
    }
    checkpoint.Offset = position;
    ++count;
  }
  Logger.Info("[task:%s] generate %d tasks to local buffer", id, count);
}

}  // namespace agent
