/*
 * Writes the entries of a local file-system listing into numbered slice files and uploads each
 * finished slice. Run pops entries from the queue and drops those outside the modification-time
 * window or matched by notInclude. It hands the rest to write, which starts a new slice every
 * maxCountPerFile lines. finishSlice closes the previous slice, uploads it under its base name,
 * presigns it and appends the URL to slices_. totals_ accumulates counts and bytes across slices
 * and is marked done only after the last upload.
 */
#include "agent/slice_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "logging/agentlog/log.h"
#include "nuv-sdk/services/yot/client.h"
#include "platform/errno_error.h"
#include "platform/sprintf.h"

namespace agent {

using agentlog::log::Logger;

namespace {
constexpr size_t kSliceBufferBytes = 4096;
}  // namespace

// The open slice: one at a time, written through a 4096-byte buffer.
class SliceWriter::SliceFile {
 public:
  // Only a slice given up on is still open here (a failed write): it is never
  // uploaded, so a failed close has nothing left to lose.
  ~SliceFile() { (void)Close(); }

  bool IsOpen() const { return file_ != nullptr; }
  const std::string& path() const { return path_; }

  platform::Result<void> Open(std::string path) {
    // Opened with open rather than fopen so that the descriptor gets O_CLOEXEC; O_TRUNC discards
    // any earlier content under the same slice name.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return platform::Fail(platform::ErrnoError("open " + path, errno));
    file_ = ::fdopen(fd, "w");
    if (file_ == nullptr) {
      const int code = errno;
      ::close(fd);
      return platform::Fail(platform::ErrnoError("open " + path, code));
    }
    std::setvbuf(file_, nullptr, _IOFBF, kSliceBufferBytes);
    path_ = std::move(path);
    return {};
  }

  platform::Result<void> Write(const std::string& line) {
    // fwrite only fills the 4096-byte buffer, so a disk error may first surface at Close.
    if (std::fwrite(line.data(), 1, line.size(), file_) != line.size()) {
      return platform::Fail(platform::ErrnoError("write " + path_, errno));
    }
    return {};
  }

  // Flushes and closes; the error of either.
  platform::Result<void> Close() {
    if (file_ == nullptr) return {};
    const bool flushed = std::fflush(file_) == 0;
    // errno is saved before fclose can overwrite it, so a failed flush reports its own error.
    const int code = errno;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!flushed || !closed) {
      return platform::Fail(platform::ErrnoError("close " + path_, flushed ? errno : code));
    }
    return {};
  }

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
};

SliceWriter::SliceWriter(SliceWriterSettings settings, nuv::yot::Client& client, std::string bucket)
    : settings_(std::move(settings)), client_(client), bucket_(std::move(bucket)) {
  // Clamped to at least 1 so that the modulo in write never divides by zero.
  if (settings_.maxCountPerFile < 1) settings_.maxCountPerFile = 1;
}

platform::Result<void> SliceWriter::Run(ListQueue& queue) {
  SliceFile open;
  while (auto entry = queue.Pop()) {
    if (!InTimeWindow(settings_.startTime, settings_.endTime, entry->LastModified) ||
        HitNotInclude(settings_.notInclude, entry->Name)) {
      continue;
    }
    if (auto written = write(*entry, open); !written) {
      // Any slice still open is closed by the SliceFile destructor and is never uploaded.
      queue.Close();
      return written;
    }
  }
  if (open.IsOpen()) {
    if (auto finished = finishSlice(open); !finished) return finished;
  }
  totals_.FsListDone = 1;
  return {};
}

platform::Result<void> SliceWriter::write(const LocalFileInfo& entry, SliceFile& open) {
  if (lines_ % settings_.maxCountPerFile == 0) {
    if (open.IsOpen()) {
      if (auto finished = finishSlice(open); !finished) return finished;
    }
    const std::string path = platform::Sprintf("%s_%d", settings_.basePath, lines_ / settings_.maxCountPerFile);
    if (auto opened = open.Open(path); !opened) {
      std::fputs(platform::Sprintf("Error creating file %s: %v\n", path, opened.error().Message()).c_str(), stdout);
      return opened;
    }
  }
  totals_.TotalCount += 1;
  totals_.TotalBytes += entry.Size;
  // Each line is "<name> STANDARD <size>", the three fields that IsTaskLine expects.
  if (auto written = open.Write(platform::Sprintf("%s STANDARD %d\n", entry.Name, entry.Size)); !written) {
    std::fputs(platform::Sprintf("Error writing to file: %v\n", written.error().Message()).c_str(), stdout);
    return written;
  }
  ++lines_;
  return {};
}

platform::Result<void> SliceWriter::finishSlice(SliceFile& open) {
  const std::string path = open.path();
  // The object name is the part of the path after its last "/", or the whole path when it has
  // none.
  const std::string object = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  const std::string& id = settings_.taskId;
  // Holds the error of whichever step failed first (the close or the upload), or else the ETag the
  // upload returned.
  platform::Result<std::string> uploaded = platform::Fail(platform::Error());
  if (auto closed = open.Close(); !closed) {
    uploaded = platform::Fail(closed.error());
  } else {
    uploaded = client_.PutObjectFromFile(bucket_, object, path, nullptr);
  }
  if (!uploaded) {
    Logger.Error("[task:%s] fs task upload %s to dst bucket %s failed: %v", id, path, bucket_,
                 uploaded.error().Message());
    return platform::Fail(uploaded.error());
  }
  // Counted as soon as the upload succeeds, before presigning.
  totals_.SliceIndexNum += 1;
  // The URL stays valid for kSliceURLExpireSeconds, 36000 seconds.
  auto url = client_.BasicGeneratePresignedUrl(bucket_, object, kSliceURLExpireSeconds);
  if (!url) {
    Logger.Error("[task:%s] fs task presign %s in dst bucket %s failed: %v", id, object, bucket_,
                 url.error().Message());
    return platform::Fail(url.error());
  }
  slices_.push_back(FetchInfo{std::move(*url), object});
  Logger.Trace("[task:%s] fs task upload %s to dst bucket %s succ, etag:%s", id, path, bucket_, *uploaded);
  return {};
}

}  // namespace agent
