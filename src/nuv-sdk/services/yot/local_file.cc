/*
 * Low-level POSIX helpers for local files. LocalFile owns one descriptor, openForReading opens a
 * file and reports its size, and writeBodyAt copies a stream into a descriptor at explicit offsets
 * with pwrite. Because writing is by position, the descriptor's own file offset is never moved.
 * That is what lets several writers share one descriptor.
 */
#include "nuv-sdk/services/yot/local_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/errno_error.h"
#include "platform/sprintf.h"

namespace nuv::yot {

namespace {

// Loops until all n bytes are written, because pwrite may write fewer than asked. On EINTR it
// retries the same range. For example, 100 bytes with a first write of 60 continue with 40 bytes
// at offset+60.
platform::Result<void> pwriteAll(int fd, const char* data, size_t n, int64_t offset, const std::string& path) {
  while (n > 0) {
    const ssize_t written = ::pwrite(fd, data, n, offset);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return platform::Fail(platform::ErrnoError("write " + path, errno));
    data += written;
    offset += written;
    n -= static_cast<size_t>(written);
  }
  return {};
}

}  // namespace

platform::Result<void> LocalFile::Close(const std::string& path) {
  if (fd_ < 0) return {};
  const int fd = fd_;
  // fd_ is cleared before closing, so a failed close is not attempted again by the destructor or
  // by Reset.
  fd_ = -1;
  if (::close(fd) != 0) return platform::Fail(platform::ErrnoError("close " + path, errno));
  return {};
}

platform::Result<int64_t> openForReading(const std::string& path, LocalFile& file) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return platform::Fail(platform::ErrnoError("open " + path, errno));
  // The descriptor is handed to file at once, so if fstat below fails, LocalFile still closes it.
  file.Reset(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return platform::Fail(platform::ErrnoError("stat " + path, errno));
  return static_cast<int64_t>(st.st_size);
}

platform::Result<void> writeBodyAt(platform::http::ByteStream& body, int64_t length, int fd, int64_t offset,
                                   const std::string& path) {
  std::array<char, 64 * 1024> buffer;
  int64_t copied = 0;
  while (length < 0 || copied < length) {
    size_t want = buffer.size();
    // Each read asks for at most 64 KiB and never more than what remains of length. For example,
    // length 100000 reads 65536 bytes, then 34464.
    if (length >= 0) want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), length - copied));
    auto got = body.Read(buffer.data(), want);
    if (!got) return platform::Fail(got.error());
    // A zero-byte read marks the end of the stream. With a known length, the check below turns an
    // early end into an error.
    if (*got == 0) break;
    if (auto written = pwriteAll(fd, buffer.data(), *got, offset + copied, path); !written) return written;
    copied += static_cast<int64_t>(*got);
  }
  if (length >= 0 && copied != length) {
    return platform::Fail(platform::Sprintf(
        "written content size does not match the response content: %d of %d bytes", copied, length));
  }
  return {};
}

}  // namespace nuv::yot
