#include "agent/slice_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

namespace agent {
namespace {

platform::Error ErrnoError(const std::string& op, const std::string& path) {
  return platform::Error(op + " " + path + ": " + std::strerror(errno));
}

}  // namespace

platform::Result<SliceFile> SliceFile::Open(const std::string& path, int64_t offset) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return platform::Fail(ErrnoError("open", path));
  SliceFile file(fd);
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return platform::Fail(ErrnoError("seek", path));
  return file;
}

SliceFile::SliceFile(SliceFile&& other) noexcept
    : fd_(other.fd_), begin_(other.begin_), end_(other.end_), tail_(std::move(other.tail_)) {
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
    if (n < 0) return platform::Fail(std::string("read: ") + std::strerror(errno));
    begin_ = 0;
    end_ = static_cast<size_t>(n);
    return n > 0;
  }
}

platform::Result<std::optional<std::string>> SliceFile::NextLine() {
  std::string line;
  for (;;) {
    if (begin_ == end_) {
      auto more = Fill();
      if (!more) return platform::Fail(more.error());
      if (!*more) {
        tail_ = std::move(line);
        return std::nullopt;
      }
    }
    const std::string_view available(buffer_ + begin_, end_ - begin_);
    const size_t feed = available.find('\n');
    if (feed != std::string_view::npos) {
      line.append(available.substr(0, feed + 1));
      begin_ += feed + 1;
      return line;
    }
    line.append(available);
    begin_ = end_;
  }
}

}  // namespace agent
