/*
 * Maps migrations to local paths for their object-list slices, and reads slices line by line. Each
 * name goes through FitFileName, so the same input always yields the same name within a length
 * limit. Slices live in a per-migration folder under the data path. The removal helpers spare
 * paths ending in "data" and, until dispatch is done, a file-system listing's numbered slices.
 * SliceFile reads from a byte offset and keeps an unterminated last line apart as a bounded tail.
 */
#include "agent/slice_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "logging/agentlog/log.h"
#include "platform/errno_error.h"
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
// A slice's name leaves room for the suffix its download is written under.
constexpr size_t kSliceNameMax = kNameMax - (sizeof kPartialSuffix - 1);

// The last path element of name; none when it is empty, "." or "..".
std::optional<std::string> LastElement(const std::string& name) {
  // "a/b/c" gives "c", "a/b/" gives none, and a name without a slash is its own last element.
  const size_t slash = name.rfind('/');
  std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return last;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  // An empty data path yields the bare, working-directory-relative name; lexically_normal folds
  // "." and ".." without touching the file system.
  if (dir.empty()) return name;
  return (std::filesystem::path(dir) / name).lexically_normal().string();
}

}  // namespace

std::string SliceFileName(const MigrationTaskInfo& record, const std::string& named) {
  return LastElement(named) ? named : DerivedSliceName(record);
}

std::string FitFileName(std::string name, size_t limit, std::string_view key, std::string_view identity) {
  if (name.size() <= limit) return name;
  // Escaping writes "%" only before two upper-case hex digits, so "%h" marks a digest that no
  // escaped name can spell.
  constexpr std::string_view kDigestMark = "%h";
  // HMAC-SHA256 of identity, keyed by a per-use string, hex-encoded and cut to 32 characters, so a
  // fitted name depends only on these inputs and is the same on every run.
  const std::string digest = crypto_util::HexEncode(crypto_util::HmacSha256(key, identity)).substr(0, 32);
  // With a limit of 100, keep is 100 - 32 - 2 = 66, and the result is 100 bytes unless the steps
  // below cut further.
  size_t keep = limit - digest.size() - kDigestMark.size();
  // A cut just after a "%", or one character after it, would split an escape such as "%2F"; keep
  // moves back to the "%" so the escape is dropped whole.
  if (name[keep - 1] == '%') keep -= 1;
  else if (name[keep - 2] == '%') keep -= 2;
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  name.resize(keep);
  return name.append(kDigestMark).append(digest);
}

std::string MigrationDirName(const std::string& taskId) {
  return FitFileName(kMigrationDirPrefix + platform::QueryEscape(taskId), kNameMax, "migration folder", taskId);
}

std::string SliceFileNameInDir(const std::string& name) {
  return FitFileName(name, kSliceNameMax, "slice file", name);
}

std::optional<std::string> ListingBaseName(const MigrationTaskInfo& record) {
  auto base = LastElement(GenFileSystemLocalListFileName(record));
  if (!base) return std::nullopt;
  // "_" and up to ten digits of the slice number.
  constexpr size_t kNumberRoom = 11;
  // Eleven bytes stay free, so a base fitted here plus "_1234567890" still fits in kSliceNameMax.
  return FitFileName(*base, kSliceNameMax - kNumberRoom, "file system list", *base);
}

std::string MigrationDir(const std::string& taskId, const std::string& dataPath) {
  return JoinPath(dataPath, MigrationDirName(taskId));
}

std::optional<std::string> FileInMigrationDir(const std::string& taskId, const std::string& name,
                                              const std::string& dataPath) {
  auto last = LastElement(name);
  if (!last) return std::nullopt;
  return JoinPath(MigrationDir(taskId, dataPath), SliceFileNameInDir(*last));
}

std::optional<std::string> SlicePath(const MigrationTaskInfo& record, const std::string& dataPath) {
  const std::string& name = record.LocalTaskFileName;
  // An empty name means no slice is installed and returns none quietly; names like ".." or "dir/"
  // have no usable last element and are logged.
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
  const auto base = ListingBaseName(record);
  auto name = LastElement(fileName);
  // The candidate is fitted like a stored slice name. With base "list", "list_7" and "list_0042"
  // match, but "list_", "list_7a" and "other_7" do not.
  if (name) name = SliceFileNameInDir(*name);
  if (!base || !name || !name->starts_with(*base + "_")) return false;
  const std::string_view number = std::string_view(*name).substr(base->size() + 1);
  return !number.empty() && std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A path ending in "data" is never offered for deletion and is never removed from a migration
// folder.
bool IsKeptSlice(const std::string& path) { return path.ends_with("data"); }

std::optional<std::string> SliceToDeleteWithRecord(const MigrationTaskInfo& record, const std::string& dataPath) {
  auto path = SlicePath(record, dataPath);
  if (!path || IsKeptSlice(*path)) return std::nullopt;
  // A file-system listing's slice stays on disk until the migration's whole dispatch is done.
  if (IsListingSlice(record) && !record.DispcheckPoint.DispatchDone) return std::nullopt;
  return path;
}

platform::Result<void> RemoveSliceFile(const std::string& path) {
  struct stat st {};
  // lstat does not follow a symbolic link, so a link is refused below rather than judged by its
  // target; a path already gone counts as removed.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return platform::Fail(platform::ErrnoError("lstat " + path, errno));
  }
  if (!S_ISREG(st.st_mode)) return platform::Fail(platform::Sprintf("remove %s: not a regular file", path));
  if (::unlink(path.c_str()) != 0) return platform::Fail(platform::ErrnoError("remove " + path, errno));
  return {};
}

void RemoveMigrationFolder(const MigrationTaskInfo& record, const std::string& dataPath) {
  const std::string dir = MigrationDir(record.TaskID, dataPath);
  std::error_code error;
  // Failures come through error instead of exceptions; the loop stops at the first one, and a
  // missing folder is not logged below.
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
  // A missing folder and one still holding files both count as done; POSIX lets rmdir report a
  // non-empty folder as ENOTEMPTY or EEXIST.
  if (::rmdir(dir.c_str()) == 0 || errno == ENOENT || errno == ENOTEMPTY || errno == EEXIST) return;
  agentlog::log::Logger.Error("[task:%s] remove local folder %s err: %s", taskId, dir, platform::ErrnoText(errno));
}


platform::Result<SliceFile> SliceFile::Open(const std::string& path, int64_t offset) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return platform::Fail(platform::ErrnoError("open " + path, errno));
  SliceFile file(fd);
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    return platform::Fail(platform::ErrnoError("seek " + path, errno));
  }
  return file;
}

SliceFile::SliceFile(SliceFile&& other) noexcept
    : fd_(other.fd_),
      begin_(other.begin_),
      end_(other.end_),
      tail_(std::move(other.tail_)),
      tailBytes_(other.tailBytes_) {
  // Only the bytes up to end_ hold data. Setting other.fd_ to -1 keeps the moved-from object from
  // closing the descriptor.
  std::memcpy(buffer_, other.buffer_, end_);
  other.fd_ = -1;
}

SliceFile::~SliceFile() {
  if (fd_ >= 0) ::close(fd_);
}

platform::Result<bool> SliceFile::Fill() {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return platform::Fail(platform::ErrnoError("read", errno));
    begin_ = 0;
    end_ = static_cast<size_t>(n);
    return n > 0;
  }
}

// Scans the rest of the file for a line feed. If one is found, the offset returns to resume and
// reading continues unchanged. If none is found, the offset stays at the end and tailBytes_ holds
// the count of bytes scanned.
platform::Result<bool> SliceFile::FeedAhead() {
  const off_t resume = ::lseek(fd_, 0, SEEK_CUR);
  if (resume < 0) return platform::Fail(platform::ErrnoError("seek", errno));
  char ahead[sizeof buffer_];
  int64_t counted = 0;
  bool found = false;
  for (;;) {
    const ssize_t n = ::read(fd_, ahead, sizeof ahead);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return platform::Fail(platform::ErrnoError("read", errno));
    if (n == 0) break;
    if (std::memchr(ahead, '\n', static_cast<size_t>(n)) != nullptr) {
      found = true;
      break;
    }
    counted += n;
  }
  if (!found) {
    tailBytes_ = counted;
    return false;
  }
  if (::lseek(fd_, resume, SEEK_SET) < 0) return platform::Fail(platform::ErrnoError("seek", errno));
  return true;
}

platform::Result<std::optional<std::string>> SliceFile::NextLine() {
  std::string line;
  bool feedAhead = false;  // looked ahead of this line and found its line feed
  for (;;) {
    if (begin_ == end_) {
      // A feedless line that reaches kTailKept bytes triggers one scan ahead. If no feed follows,
      // it is the unterminated tail: tailBytes_ becomes its buffered length plus the bytes left in
      // the file, and only its first kTailKept bytes stay in tail_.
      if (!feedAhead && line.size() >= kTailKept) {
        auto more = FeedAhead();
        if (!more) return platform::Fail(more.error());
        if (!*more) {
          tailBytes_ += static_cast<int64_t>(line.size());
          line.resize(kTailKept);
          tail_ = std::move(line);
          return std::nullopt;
        }
        // The feed is known to come, so the line is read on to its end without scanning again.
        feedAhead = true;
      }
      auto more = Fill();
      if (!more) return platform::Fail(more.error());
      if (!*more) {
        // At end of file the leftover bytes without a feed become the tail; an empty leftover
        // gives tailBytes_ 0.
        tailBytes_ = static_cast<int64_t>(line.size());
        tail_ = std::move(line);
        return std::nullopt;
      }
    }
    const std::string_view available(buffer_ + begin_, end_ - begin_);
    const size_t feed = available.find('\n');
    if (feed != std::string_view::npos) {
      // The returned line keeps its line feed.
      line.append(available.substr(0, feed + 1));
      begin_ += feed + 1;
      return line;
    }
    line.append(available);
    begin_ = end_;
  }
}

}  // namespace agent
