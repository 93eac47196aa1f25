/*
 * Builds request bodies over memory or file ranges, each paired with its size and the Base64 MD5
 * of its bytes. Every constructor ends in BodyOver, which reads the stream once to hash it and
 * then rewinds it, so the Body's stream starts at its first byte. MemoryStream either owns a
 * string or views bytes kept alive elsewhere. PositionalFileStream reads with pread from a fixed
 * offset, so rewinding only resets a counter. NewBodyFromSizedReader first copies any reader into
 * memory, so the resulting body can be rewound whatever its source.
 */
#include "nuv-sdk/nuv/body.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include "nuv-sdk/util/crypto.h"
#include "platform/errno_error.h"

namespace nuv {

namespace {

using platform::http::ByteStream;

class MemoryStream final : public ByteStream {
 public:
  // view_ points into owned_, which the declaration order fills first.
  explicit MemoryStream(std::string data) : owned_(std::move(data)), view_(owned_) {}
  explicit MemoryStream(std::string_view view) : view_(view) {}
  platform::Result<size_t> Read(char* dst, size_t n) override {
    // pos_ never exceeds view_.size(), so this cannot wrap; at the end n becomes 0, which reports
    // end of data.
    n = std::min(n, view_.size() - pos_);
    std::memcpy(dst, view_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  platform::Result<void> Rewind() override {
    pos_ = 0;
    return {};
  }

 private:
  std::string owned_;
  std::string_view view_;
  size_t pos_ = 0;
};

// Reads [offset, end) of a file by position, so rewinding is free and the file's own
// position is never shared.
class PositionalFileStream final : public ByteStream {
 public:
  PositionalFileStream(int fd, bool owns_fd, int64_t offset, int64_t end, std::string name)
      : fd_(fd), owns_fd_(owns_fd), offset_(offset), end_(end), pos_(offset), name_(std::move(name)) {}
  ~PositionalFileStream() override { Close(); }
  platform::Result<size_t> Read(char* dst, size_t n) override {
    if (fd_ < 0) return platform::Fail("read " + name_ + ": file already closed");
    // Caps the read at the range end: offset 100, end 150, pos_ 140 and n 64 read 10 bytes, then 0
    // once pos_ reaches 150.
    n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), end_ - pos_));
    if (n == 0) return 0;
    ssize_t got;
    // A read interrupted by a signal is tried again.
    do {
      got = pread(fd_, dst, n, pos_);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return platform::Fail(platform::ErrnoError("read " + name_, errno));
    pos_ += got;
    return static_cast<size_t>(got);
  }
  platform::Result<void> Rewind() override {
    pos_ = offset_;
    return {};
  }
  void Close() override {
    // Only an owned descriptor is closed and marked -1; a borrowed one stays open and readable.
    if (owns_fd_ && fd_ >= 0) close(fd_);
    if (owns_fd_) fd_ = -1;
  }

 private:
  int fd_;
  bool owns_fd_;
  int64_t offset_, end_, pos_;
  std::string name_;
};

platform::Result<Body> BodyOver(std::shared_ptr<ByteStream> stream, int64_t size) {
  // Hashing consumes size bytes of the stream, and the rewind below is what lets the body be sent
  // from its start.
  auto md5 = util::CalculateContentMD5(*stream, size);
  if (!md5) return platform::Fail(md5.error());
  if (auto rewound = stream->Rewind(); !rewound) return platform::Fail(rewound.error());
  return Body(std::move(stream), size, *md5);
}

}  // namespace

std::shared_ptr<ByteStream> NewBytesStream(std::string_view bytes) { return std::make_shared<MemoryStream>(bytes); }

platform::Result<Body> NewBodyFromBytes(std::string bytes) {
  const auto size = static_cast<int64_t>(bytes.size());
  return BodyOver(std::make_shared<MemoryStream>(std::move(bytes)), size);
}

platform::Result<Body> NewBodyFromString(std::string text) { return NewBodyFromBytes(std::move(text)); }

platform::Result<Body> NewBodyFromFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return platform::Fail(platform::ErrnoError("open " + path, errno));
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    auto error = platform::ErrnoError("stat " + path, errno);
    close(fd);
    return platform::Fail(error);
  }
  return BodyOver(std::make_shared<PositionalFileStream>(fd, true, 0, st.st_size, path), st.st_size);
}

platform::Result<Body> NewBodyFromSectionFile(int fd, int64_t offset, int64_t size) {
  // Clamps offset + size to the int64 maximum instead of overflowing: offset 10 with size
  // INT64_MAX gives end INT64_MAX.
  const int64_t end = size > std::numeric_limits<int64_t>::max() - offset ? std::numeric_limits<int64_t>::max()
                                                                          : offset + size;
  return BodyOver(std::make_shared<PositionalFileStream>(fd, false, offset, end, "section file"), size);
}

platform::Result<Body> NewBodyFromSizedReader(ByteStream& reader, int64_t size) {
  std::string bytes;
  std::array<char, 64 * 1024> buffer;
  // At most 64 MiB is reserved up front, so a huge stated size forces no single giant allocation;
  // the string still grows as bytes arrive.
  if (size >= 0) bytes.reserve(static_cast<size_t>(std::min<int64_t>(size, 64 * 1024 * 1024)));
  // A negative size reads until the reader reports its end; any other size stops at exactly size
  // bytes and never asks for more than remain.
  while (size < 0 || static_cast<int64_t>(bytes.size()) < size) {
    size_t want = buffer.size();
    if (size >= 0) want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), size - static_cast<int64_t>(bytes.size())));
    auto n = reader.Read(buffer.data(), want);
    if (!n) return platform::Fail(n.error());
    if (*n == 0) {
      // A reader that ends early fails the call with "EOF"; with size 0 the loop never runs and
      // the body is empty.
      if (size >= 0) return platform::Fail("EOF");
      break;
    }
    bytes.append(buffer.data(), *n);
  }
  return NewBodyFromBytes(std::move(bytes));
}

}  // namespace nuv
