#pragma once

#include <cstdint>
#include <string>

#include "platform/error.h"
#include "platform/http/stream.h"

namespace nuv::yot {

// An open local file, closed when it goes out of scope.
class LocalFile {
 public:
  LocalFile() = default;
  explicit LocalFile(int fd) : fd_(fd) {}
  ~LocalFile() { static_cast<void>(Close()); }
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;

  int fd() const { return fd_; }
  // Takes over fd (closing what was held before).
  void Reset(int fd) {
    static_cast<void>(Close());
    fd_ = fd;
  }
  // Closes the file once; a failing close is an error.
  platform::Result<void> Close(const std::string& path = "");

 private:
  int fd_ = -1;
};

// Opens the file for reading and reads its size.
platform::Result<int64_t> openForReading(const std::string& path, LocalFile& file);

// Writes the body into the open file from offset on, by position, so several bodies can
// fill disjoint ranges of one file at once: exactly `length` bytes when length >= 0 (a body
// that ends sooner is an error), otherwise up to the end of the stream.
platform::Result<void> writeBodyAt(platform::http::ByteStream& body, int64_t length, int fd,
                                                 int64_t offset, const std::string& path);

}  // namespace nuv::yot
