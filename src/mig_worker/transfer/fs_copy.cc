/*
 * Handles the two local-filesystem transfers: a yot object downloaded into a file, and a local
 * file copied to another path. Both first make sure the destination's directory exists, using
 * EnsureDir on its parent. The file copy reads the source in chunks into a staged file and commits
 * that file only after the whole copy succeeded. Every failure becomes a failed AttemptResult with
 * a code and a short text, and the details go to the warning log.
 */
#include "mig_worker/transfer/fs_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include "logging/workerlog/log.h"
#include "nuv-sdk/services/yot/client.h"
#include "platform/errno_error.h"
#include "utils/file_util.h"
#include "utils/staged_file.h"

namespace worker {

namespace {

// 1 MiB, the most that each read asks for.
constexpr size_t kCopyBufferBytes = size_t{1} << 20;

// The directory part of a destination path; "." for a bare file name.
std::string DirectoryOf(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // For example, "a/b.txt" gives "a", "b.txt" gives "." and "/x" gives "/".
  return parent.empty() ? "." : parent.string();
}

// A directory that cannot be made, or a path that exists but is not a directory, is reported as
// InitTaskInstanceError rather than GetObjectError.
AttemptResult DirectoryConflict(const Task& task, const platform::Error& error) {
  workerlog::log::Logger.Warn("[logid:%d] ensure dir error: %s", task.logID, error.Message());
  return AttemptFailed(InitTaskInstanceError, "file system directory conflict");
}

// Closes a descriptor on every way out.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Copies until read returns 0 at end of file. An interrupted read or write is simply repeated; any
// other error stops the copy with the failing call named.
platform::Result<void> CopyAll(int from, int to) {
  const auto buffer = std::make_unique<char[]>(kCopyBufferBytes);
  for (;;) {
    const ssize_t got = ::read(from, buffer.get(), kCopyBufferBytes);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return platform::Fail(platform::ErrnoError("read", errno));
    if (got == 0) return {};
    // write may take fewer bytes than asked, so the loop resumes from done. For example, if
    // 1048576 bytes are read and 600000 written, the next write sends the remaining 448576 bytes
    // from offset 600000.
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(to, buffer.get() + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return platform::Fail(platform::ErrnoError("write", errno));
      done += put;
    }
  }
}

}  // namespace

platform::Result<void> EnsureDir(const std::string& path) {
  struct stat status {};
  // A path that does not exist is created along with its parents; any other stat failure is
  // returned as it is.
  if (::stat(path.c_str(), &status) != 0) {
    if (errno != ENOENT) return platform::Fail(platform::ErrnoError("error checking path: " + path, errno));
    if (auto made = utils::MakeDirectories(path); !made) return platform::Fail("failed to create directory: " + made.error().Message());
    return {};
  }
  if (::stat(path.c_str(), &status) != 0) {
    return platform::Fail(platform::ErrnoError("error stating path: " + path, errno));
  }
  // An existing file in the directory's place is a conflict, for example a file named "a" when
  // "a/b" is to be written.
  if (!S_ISDIR(status.st_mode)) return platform::Fail(path + " already exists but is not a directory");
  return {};
}

AttemptResult migratorYOTToFS(Task& task) {
  const common::TaskInfo& info = *task.taskInfo;
  if (auto dir = EnsureDir(DirectoryOf(info.DstObjectName)); !dir) return DirectoryConflict(task, dir.error());

  // The client writes beside the target and renames into place, so a failed download
  // leaves the target as it was.
  auto downloaded = task.yotClient->BasicGetObjectToFile(info.SrcBucketName, info.SrcObjectName, info.DstObjectName);
  if (!downloaded) {
    workerlog::log::Logger.Warn("[logid:%d] download yot file to local error: %s", task.logID,
                                downloaded.error().Message());
    return AttemptFailed(GetObjectError, "download yot object to filesystem error");
  }
  return AttemptSucceeded();
}

AttemptResult migratorFSToFS(Task& task) {
  auto& log = workerlog::log::Logger;
  const common::TaskInfo& info = *task.taskInfo;
  if (auto dir = EnsureDir(DirectoryOf(info.DstObjectName)); !dir) return DirectoryConflict(task, dir.error());

  // The source is opened before the staging file, so a missing source fails without creating
  // anything at the destination.
  const FdCloser source{::open(info.SrcObjectName.c_str(), O_RDONLY | O_CLOEXEC)};
  if (source.fd < 0) {
    log.Warn("[logid:%d] open local source file:%s error: %s", task.logID, info.SrcObjectName,
             platform::ErrnoText(errno));
    return AttemptFailed(GetObjectError, "open local FS source file error");
  }
  auto staged = utils::StagedFile::Create(info.DstObjectName, 0666);
  if (!staged) {
    log.Warn("[logid:%d] open local destination file:%s error: %s", task.logID, info.DstObjectName,
             staged.error().Message());
    return AttemptFailed(GetObjectError, "open local FS destination file error");
  }
  if (auto copied = CopyAll(source.fd, staged->fd()); !copied) {
    log.Warn("[logid:%d] copying from source file:%s to dest file:%s error: %s", task.logID, info.SrcObjectName,
             info.DstObjectName, copied.error().Message());
    return AttemptFailed(GetObjectError, "copy execution error");
  }
  // A failed commit is reported with the same text as a failed copy; only the warning log tells
  // the two apart.
  if (auto settled = staged->Commit(); !settled) {
    log.Warn("[logid:%d] dest file:%s settle down to dist error: %s", task.logID, info.DstObjectName,
             settled.error().Message());
    return AttemptFailed(GetObjectError, "copy execution error");
  }
  return AttemptSucceeded();
}

}  // namespace worker
