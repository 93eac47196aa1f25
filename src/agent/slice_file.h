#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/error.h"

namespace agent {

// Reads an object-list slice line by line from a byte offset through a 4096-byte buffer.
// A line is returned with its line feed; bytes after the last line feed are never a line.
class SliceFile {
 public:
  // Opens the file and positions it at `offset`.
  static platform::Result<SliceFile> Open(const std::string& path, int64_t offset);
  ~SliceFile();
  SliceFile(SliceFile&& other) noexcept;
  SliceFile& operator=(SliceFile&&) = delete;

  // The next line, or nullopt at the end of the file.
  platform::Result<std::optional<std::string>> NextLine();
  // Once NextLine has met the end of the file: the bytes after the last line feed, which
  // are no line.
  const std::string& tail() const { return tail_; }

 private:
  explicit SliceFile(int fd) : fd_(fd) {}
  platform::Result<bool> Fill();

  int fd_ = -1;
  char buffer_[4096];
  size_t begin_ = 0;
  size_t end_ = 0;
  std::string tail_;
};

}  // namespace agent
