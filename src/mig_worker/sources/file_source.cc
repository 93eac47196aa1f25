/*
 * Serves a local file as a transfer source. NewFSDataSource stats the path once to take its
 * modification time. Each getBodyStream call opens the file again, reads it whole through a
 * FileStream or a range through ReadFileRange, and then checks the bytes read against the length
 * asked.
 */
#include "mig_worker/sources/file_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "logging/workerlog/log.h"
#include "mig_worker/sources/body_read.h"
#include "mig_worker/sources/gmt_time.h"
#include "mig_worker/sources/read_file_range.h"
#include "platform/errno_error.h"

namespace worker {

namespace {

// The open file as a stream; closing it (or dropping it) closes the file.
class FileStream final : public platform::http::ByteStream {
 public:
  FileStream(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~FileStream() override { Close(); }
  platform::Result<size_t> Read(char* dst, size_t n) override {
    ssize_t got;
    do {
      // A read interrupted by a signal is retried instead of failing.
      got = ::read(fd_, dst, n);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return platform::Fail(platform::ErrnoError("read " + path_, errno));
    return static_cast<size_t>(got);
  }
  void Close() override {
    // Resetting fd_ to -1 makes a second Close, including the destructor's after an explicit
    // Close, do nothing.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  std::string path_;
};

platform::Result<nuv::Body> readWholeFile(const std::string& path, int64_t contentLength) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return platform::Fail(platform::ErrnoError("open " + path, errno));
  FileStream stream(fd, path);
  // The stream closes the file when this function returns.
  return ReadBoundedBody(stream, contentLength);
}

}  // namespace

platform::Result<std::unique_ptr<DataSource>> NewFSDataSource(const common::TaskInfo& taskInfo, uint32_t logID) {
  struct stat st {};
  if (::stat(taskInfo.SrcObjectName.c_str(), &st) != 0) {
    const std::string cause = platform::ErrnoError("stat " + taskInfo.SrcObjectName, errno).Message();
    workerlog::log::Logger.Warn("[logid:%d] fs task obtain file %s info error: %s", logID, taskInfo.SrcObjectName,
                                cause);
    return platform::Fail(cause);
  }
  // The constructor is private, so the object is created with new inside this friend instead of
  // with make_unique.
  std::unique_ptr<FSDataSource> source(new FSDataSource());
  source->logID = logID;
  source->objectName = taskInfo.SrcObjectName;
  // Only whole seconds of the modification time are kept.
  source->lastModified = platform::FormatHttpDate(static_cast<int64_t>(st.st_mtim.tv_sec));
  // The listed size is used, not st_size, so a file that changed since listing fails the length
  // check when it is read.
  source->args.ContentLength = taskInfo.ObjectSize;
  return source;
}

platform::Result<nuv::Body> FSDataSource::getBodyStream(const YotUploadInfo& info) const {
  auto body = info.uploadID.empty() ? readWholeFile(objectName, info.contentLength)
                                    : ReadFileRange(objectName, info.rangeStart, info.rangeEnd);
  if (!body) {
    workerlog::log::Logger.Warn("[logid:%d] fs task read file %s error: %s", logID, objectName, body.error().Message());
    return body;
  }
  // A whole file longer than asked yields contentLength + 1 bytes from the bounded read and fails
  // here.
  if (auto checked = CheckLength2Way(body->Size(), info.contentLength); !checked) {
    return platform::Fail(checked.error());
  }
  return body;
}

}  // namespace worker
