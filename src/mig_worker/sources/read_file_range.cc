/*
 * Reads an inclusive byte range of a local file into a PartBuffer, which hashes it, and returns
 * the range as a Body. The file is opened, seeked and read with POSIX calls, and it is closed on
 * every path.
 */
#include "mig_worker/sources/read_file_range.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "mig_worker/sources/part_buffer.h"
#include "platform/errno_error.h"
#include "platform/sprintf.h"

namespace worker {

namespace {

// Closes the descriptor when it leaves scope, so each early return below releases the file.
class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  ~FileCloser() { ::close(fd_); }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  int fd_;
};

}  // namespace

platform::Result<nuv::Body> ReadFileRange(const std::string& path, int64_t start, int64_t end) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return platform::Fail("cannot open file: " + platform::ErrnoError("open " + path, errno).Message());
  const FileCloser closer(fd);
  if (::lseek(fd, start, SEEK_SET) < 0) {
    return platform::Fail("cannot move pointer to start offset: " +
                          platform::ErrnoError("seek " + path, errno).Message());
  }
  // The bounds are inclusive: start 100 and end 199 give 100 bytes, while end 99 gives 0 and an
  // empty Body.
  const int64_t length = end - start + 1;
  if (length < 0) {
    return platform::Fail(platform::Sprintf("invalid range: endOffset (%d) less than startOffset (%d)", end, start));
  }
  auto buffer = PartBuffer::Allocate(static_cast<size_t>(length));
  if (!buffer) return platform::Fail(buffer.error());
  while (buffer->room() > 0) {
    const ssize_t got = ::read(fd, buffer->writePtr(), buffer->room());
    // A read cut short by a signal is retried.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return platform::Fail("read file error: " + platform::ErrnoError("read " + path, errno).Message());
    // End of file came before the buffer was full; the check below reports the short count.
    if (got == 0) break;
    buffer->commit(static_cast<size_t>(got));
  }
  if (buffer->room() > 0) {
    return platform::Fail(platform::Sprintf("read length mot match: request %d bytes, only read %d bytes", length,
                                            static_cast<int64_t>(buffer->size())));
  }
  return std::move(*buffer).finish();
}

}  // namespace worker
