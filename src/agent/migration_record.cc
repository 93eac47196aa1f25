#include "agent/migration_record.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/redact.h"
#include "logging/agentlog/log.h"
#include "platform/ascii.h"
#include "platform/query_escape.h"
#include "platform/sprintf.h"
#include "utils/crypto_util/hex.h"
#include "utils/crypto_util/hmac.h"
#include "utils/random_string.h"

namespace agent {
namespace {

// The derived name of a slice the master did not name; the random part keeps the name of a
// slice apart from that of the slice before it.
std::string DerivedSliceName(const MigrationTaskInfo& record) {
  auto fromUrl = GenFileNameFromURL(record.ListFileSliceURL);
  return (fromUrl ? *fromUrl : GenMigrationTaskFileName(record)) + "_" + utils::GenRandomString(10);
}

constexpr char kMigrationDirPrefix[] = "migration-";

// The last path element of name; none when it is empty, "." or "..".
std::optional<std::string> LastElement(const std::string& name) {
  const size_t slash = name.rfind('/');
  std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return last;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return (std::filesystem::path(dir) / name).lexically_normal().string();
}

}  // namespace

void ProcessedCount::GoFormat(platform::GoRecord& r) const {
  r.Type("agent.ProcessedCount");
  r.Field("TotalObjectCount", TotalObjectCount);
  r.Field("TotalObjectBytes", TotalObjectBytes);
  r.Field("TotalFinishedCount", TotalFinishedCount);
  r.Field("TotalFailCount", TotalFailCount);
}

void DispatchCheckPoint::GoFormat(platform::GoRecord& r) const {
  r.Type("agent.DispatchCheckPoint");
  r.Field("DispatchProcessedCount", DispatchProcessedCount);
  r.Field("Offset", Offset);
  r.Field("DispatchDone", DispatchDone);
  r.Field("ListFileSliceNum", ListFileSliceNum);
  r.Field("CurrentSliceReadDone", CurrentSliceReadDone);
  r.Field("CurrentSliceDispatchDone", CurrentSliceDispatchDone);
}

void SnapshotInfo::GoFormat(platform::GoRecord& r) const {
  r.Type("agent.SnapshotInfo");
  r.Field("DispatchOffset", DispatchOffset);
  r.Field("DispatchDone", DispatchDone);
}

void FileSystemListCheckPoint::GoFormat(platform::GoRecord& r) const {
  r.Type("agent.FileSystemListCheckPoint");
  r.Field("SliceIndexNum", SliceIndexNum);
  r.Field("TotalCount", TotalCount);
  r.Field("TotalBytes", TotalBytes);
  r.Field("FsListDone", FsListDone);
}

void MigrationTaskInfo::GoFormat(platform::GoRecord& r) const {
  r.Type("agent.MigrationTaskInfo");
  r.Field("Stop", Stop);
  r.Field("TaskID", TaskID);
  r.Field("Name", Name);
  r.Field("RunningStatus", RunningStatus);
  r.Field("Strategy", Strategy);
  r.Field("SrcDataProvider", SrcDataProvider);
  r.Field("SrcAkEncrypt", common::MaskedKey(SrcAkEncrypt.size()));
  r.Field("SrcSkEncrypt", common::MaskedKey(SrcSkEncrypt.size()));
  FormatLocations(r, *this);
  r.Field("BandWidth", BandWidth);
  r.Field("ListFileSliceURL", common::RedactUrl(ListFileSliceURL));
  r.Field("IsListFileURLValid", IsListFileURLValid);
  r.Field("LocalTaskFileName", LocalTaskFileName);
  r.Field("LocalTaskFileSize", LocalTaskFileSize);
  r.Field("DailyStartTime", DailyStartTime);
  r.Field("DailyEndTime", DailyEndTime);
  r.Field("KeepPath", KeepPath);
  r.Field("MigrationDone", MigrationDone);
  r.Field("DispcheckPoint", DispcheckPoint);
  r.Field("SnapShotCheckPoint", SnapShotCheckPoint);
  r.Field("FileSystemListDone", FileSystemListDone);
  r.Field("FileSystemLocalListDone", FileSystemLocalListDone);
  r.Field("FSListCheckPoint", FSListCheckPoint);
  r.Field("SrcObjectStartTime", SrcObjectStartTime);
  r.Field("SrcObjectEndTime", SrcObjectEndTime);
  r.Field("NotIncludeConfig", NotIncludeConfig);
  r.Field("NotIncludeSetting", NotIncludeSetting);
}

std::shared_ptr<MigrationTaskInfo> taskItem2TaskInfo(const TaskInfoItem& item, const Configure& cfg) {
  auto record = std::make_shared<MigrationTaskInfo>();
  MigrationTaskInfo& m = *record;
  m.TaskID = item.TaskID;
  m.Name = item.Name;
  m.RunningStatus = item.RunningStatus;
  m.Strategy = item.Strategy;
  m.KeepPath = item.KeepPath;
  m.MigrationDone = item.MigrationDone;
  m.SrcDataProvider = item.SrcProvider;
  m.SrcAkEncrypt = item.SrcAkEncrypt;
  m.SrcSkEncrypt = item.SrcSkEncrypt;
  m.DstAkEncrypt = item.DstAkEncrypt;
  m.DstSkEncrypt = item.DstSkEncrypt;
  m.SrcBucket = item.SrcBucket;
  m.SrcPrefix = item.SrcPrefix;
  m.SrcRegion = item.SrcRegion;
  m.SrcObjectURL = item.SrcObjectURL;
  m.SrcEndpoint = cfg.Agent.SrcInternalEndpoint.empty() ? item.SrcEndpoint : cfg.Agent.SrcInternalEndpoint;
  m.DstBucket = item.DstBucket;
  m.DstPrefix = item.DstPrefix;
  m.DstRegion = item.DstRegion;
  m.DstACL = item.DstACL;
  m.DstStorageClass = item.DstStorageClass;
  m.DstBucketStorageClass = item.DstBucketStorageClass;
  m.DstEndpoint = cfg.Agent.DstInternalEndpoint.empty() ? item.DstEndpoint : cfg.Agent.DstInternalEndpoint;
  m.BandWidth = LoadShared(cfg.FlowControl.BandWidth);
  m.ListFileSliceURL = item.ListFileSliceURL;
  m.IsListFileURLValid = true;
  m.DailyStartTime = item.DailyStartTime;
  m.DailyEndTime = item.DailyEndTime;
  m.TaskBuffer.LocalBufferTaskSize = cfg.Agent.LocalBufferTaskSize;
  m.DispcheckPoint.DispatchProcessedCount = {item.TotalCount, item.TotalBytes, item.FinishedCount, item.FailedCount};
  m.DispcheckPoint.Offset = item.Offset;
  m.SnapShotCheckPoint.DispatchOffset = item.Offset;
  m.DispcheckPoint.DispatchDone = item.DispatchDone;
  m.SnapShotCheckPoint.DispatchDone = item.DispatchDone;
  m.DispcheckPoint.ListFileSliceNum = item.ListFileSliceIndex;
  m.FileSystemListDone = item.FileSystemListDone;
  m.SrcObjectStartTime = item.SrcObjectStartTime;
  m.SrcObjectEndTime = item.SrcObjectEndTime;
  m.NotIncludeConfig = item.NotIncludeConfig;

  // A local file-system migration has no slice until the master holds its listing.
  const bool awaitsListing = m.SrcDataProvider == kFileSystemProvider && m.FileSystemListDone == 0;
  m.LocalTaskFileName = awaitsListing && item.ListFileSliceName.empty() ? std::string()
                                                                        : SliceFileName(m, item.ListFileSliceName);

  agentlog::log::Logger.Trace(
      "[task:%s] get new task from server [TotalCount: %d, FinishedCount: %d, FailedCount: %d, Offset: %d, "
      "ListFileSliceIndex: %d, DispatchDone: %t]",
      item.TaskID, item.TotalCount, item.FinishedCount, item.FailedCount, item.Offset, item.ListFileSliceIndex,
      item.DispatchDone);
  return record;
}

std::string GenMigrationTaskFileName(const MigrationTaskInfo& record) {
  return platform::AsciiUpper(record.SrcDataProvider) + "_" + record.TaskID + "_" + record.SrcBucket + "_" +
         platform::QueryEscape(record.SrcPrefix) + "_" + record.DstBucket;
}

std::string GenFileSystemLocalListFileName(const MigrationTaskInfo& record) {
  std::string name = platform::AsciiUpper(record.SrcDataProvider) + "_" + record.TaskID + "_FS_" + platform::QueryEscape(record.SrcPrefix);
  if (record.DstEndpoint == kFileSystemProvider) return name + "_FS_" + platform::QueryEscape(record.DstPrefix);
  return name + "_" + record.DstBucket;
}

std::string SliceFileName(const MigrationTaskInfo& record, const std::string& named) {
  return LastElement(named) ? named : DerivedSliceName(record);
}

platform::Result<std::string> GenFileNameFromURL(const std::string& url) {
  const size_t question = url.find('?');
  if (question == std::string::npos || url.find('?', question + 1) != std::string::npos) {
    return platform::Fail("the url not format");
  }
  const std::string_view beforeQuery = std::string_view(url).substr(0, question);
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t slash = beforeQuery.find('/', start);
    parts.push_back(beforeQuery.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (parts.size() != 4) return platform::Fail("the url not format");
  return std::string(parts[3]);
}

std::string MigrationDirName(const std::string& taskId) {
  constexpr size_t kNameMax = 255;  // bytes of one file name on the common Linux file systems
  std::string name = kMigrationDirPrefix + platform::QueryEscape(taskId);
  if (name.size() <= kNameMax) return name;
  // Escaping writes "%" only before two upper-case hex digits, so "%h" marks a digest that no
  // escaped id can spell; the cut never splits an escape.
  constexpr char kDigestMark[] = "%h";
  const std::string digest = crypto_util::HexEncode(crypto_util::HmacSha256("migration folder", taskId)).substr(0, 32);
  size_t keep = kNameMax - digest.size() - (sizeof kDigestMark - 1);
  if (name[keep - 1] == '%') keep -= 1;
  else if (name[keep - 2] == '%') keep -= 2;
  name.resize(keep);
  return name + kDigestMark + digest;
}

std::string MigrationDir(const std::string& taskId, const std::string& dataPath) {
  return JoinPath(dataPath, MigrationDirName(taskId));
}

std::optional<std::string> FileInMigrationDir(const std::string& taskId, const std::string& name,
                                              const std::string& dataPath) {
  auto last = LastElement(name);
  if (!last) return std::nullopt;
  return JoinPath(MigrationDir(taskId, dataPath), *last);
}

std::optional<std::string> SlicePath(const MigrationTaskInfo& record, const std::string& dataPath) {
  const std::string& name = record.LocalTaskFileName;
  if (name.empty()) return std::nullopt;
  auto path = FileInMigrationDir(record.TaskID, name, dataPath);
  if (!path) {
    agentlog::log::Logger.Warn("[task:%s] slice file name %q names no file, no local slice for it", record.TaskID,
                               name);
  }
  return path;
}

std::optional<std::string> FileInDataPath(const std::string& name, const std::string& dataPath) {
  auto last = LastElement(name);
  if (!last) return std::nullopt;
  return JoinPath(dataPath, *last);
}

std::optional<std::string> LegacySlicePath(const MigrationTaskInfo& record, const std::string& dataPath) {
  return FileInDataPath(record.LocalTaskFileName, dataPath);
}

bool IsListingSlice(const MigrationTaskInfo& record) { return IsListingSliceName(record, record.LocalTaskFileName); }

bool IsListingSliceName(const MigrationTaskInfo& record, const std::string& fileName) {
  if (record.SrcDataProvider != kFileSystemProvider) return false;
  const auto base = LastElement(GenFileSystemLocalListFileName(record));
  const auto name = LastElement(fileName);
  if (!base || !name || !name->starts_with(*base + "_")) return false;
  const std::string_view number = std::string_view(*name).substr(base->size() + 1);
  return !number.empty() && std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsKeptSlice(const std::string& path) { return path.ends_with("data"); }

std::optional<std::string> SliceToDeleteWithRecord(const MigrationTaskInfo& record, const std::string& dataPath) {
  auto path = SlicePath(record, dataPath);
  if (!path || IsKeptSlice(*path)) return std::nullopt;
  if (IsListingSlice(record) && !record.DispcheckPoint.DispatchDone) return std::nullopt;
  return path;
}

platform::Result<void> RemoveSliceFile(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return platform::Fail(platform::Sprintf("lstat %s: %s", path, std::strerror(errno)));
  }
  if (!S_ISREG(st.st_mode)) return platform::Fail(platform::Sprintf("remove %s: not a regular file", path));
  if (::unlink(path.c_str()) != 0) return platform::Fail(platform::Sprintf("remove %s: %s", path, std::strerror(errno)));
  return {};
}

void RemoveMigrationFolder(const MigrationTaskInfo& record, const std::string& dataPath) {
  const std::string dir = MigrationDir(record.TaskID, dataPath);
  std::error_code error;
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (IsKeptSlice(name) || (IsListingSliceName(record, name) && !record.DispcheckPoint.DispatchDone)) continue;
    if (auto removed = RemoveSliceFile(it->path().string()); !removed) {
      agentlog::log::Logger.Error("[task:%s] remove local file %s err: %s", record.TaskID, it->path().string(),
                                  removed.error().Message());
    }
  }
  if (error && error != std::errc::no_such_file_or_directory) {
    agentlog::log::Logger.Error("[task:%s] read local folder %s err: %s", record.TaskID, dir, error.message());
  }
  RemoveMigrationDir(record.TaskID, dataPath);
}

void RemoveMigrationDir(const std::string& taskId, const std::string& dataPath) {
  const std::string dir = MigrationDir(taskId, dataPath);
  if (::rmdir(dir.c_str()) == 0 || errno == ENOENT || errno == ENOTEMPTY || errno == EEXIST) return;
  agentlog::log::Logger.Error("[task:%s] remove local folder %s err: %s", taskId, dir, std::strerror(errno));
}

void MarkSliceDispatchedOnceCounted(MigrationTaskInfo& record) {
  DispatchCheckPoint& checkpoint = record.DispcheckPoint;
  if (checkpoint.CurrentSliceReadDone && record.TaskBuffer.HasDoneTask->empty()) {
    checkpoint.CurrentSliceDispatchDone = true;
  }
}

}  // namespace agent
