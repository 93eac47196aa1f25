/*
 * Test ByteStreams for feeding request bodies and a helper for draining response bodies.
 * StringStream serves a string and counts how often it was rewound. FileStream reads a file by
 * offset and records the largest read size asked of it. ReadAll pulls any stream in 16 KiB reads
 * until a zero-byte read, returning the first error instead.
 */
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/http/stream.h"

namespace testing_http {

class StringStream : public platform::http::ByteStream {
 public:
  explicit StringStream(std::string data) : data_(std::move(data)) {}
  platform::Result<size_t> Read(char* dst, size_t n) override {
    // Clamps to what remains, so once pos_ reaches the end each read returns 0, the end signal
    // ReadAll waits for.
    n = std::min(n, data_.size() - pos_);
    std::memcpy(dst, data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  platform::Result<void> Rewind() override {
    pos_ = 0;
    // rewinds lets tests check how often the body was restarted, as for a resent redirect.
    ++rewinds;
    return {};
  }
  int rewinds = 0;

 private:
  std::string data_;
  size_t pos_ = 0;
};

// Reads a file by position, remembering the largest single read asked for.
class FileStream : public platform::http::ByteStream {
 public:
  explicit FileStream(const std::string& path) : fd_(open(path.c_str(), O_RDONLY)) {}
  ~FileStream() override { close(fd_); }
  platform::Result<size_t> Read(char* dst, size_t n) override {
    largest_read = std::max(largest_read, n);
    // pread takes the offset explicitly, so offset_ alone sets the position and Rewind only has to
    // zero it.
    ssize_t got = pread(fd_, dst, n, offset_);
    if (got < 0) return platform::Fail("read failed");
    offset_ += got;
    return static_cast<size_t>(got);
  }
  platform::Result<void> Rewind() override {
    offset_ = 0;
    return {};
  }
  size_t largest_read = 0;

 private:
  int fd_;
  off_t offset_ = 0;
};

inline platform::Result<std::string> ReadAll(platform::http::ByteStream& s) {
  std::string out;
  char buf[16384];
  for (;;) {
    auto n = s.Read(buf, sizeof buf);
    if (!n) return platform::Fail(n.error());
    // A zero-byte read ends the stream, and the collected content is returned at once.
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

}  // namespace testing_http
