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
  [[nodiscard]] static platform::Result<SliceFile> Open(const std::string& path, int64_t offset);
  ~SliceFile();
  SliceFile(SliceFile&& other) noexcept;
  SliceFile& operator=(SliceFile&&) = delete;

  // The next line, or nullopt at the end of the file.
  [[nodiscard]] platform::Result<std::optional<std::string>> NextLine();
  // Once NextLine has met the end of the file: the bytes after the last line feed, which
  // are no line; only their first kTailKept when there are more.
  const std::string& tail() const { return tail_; }
  // How many bytes follow the last line feed.
  int64_t tailBytes() const { return tailBytes_; }

  // A line grown this long is looked ahead of for its line feed, so that a last line without
  // one, however long, is measured instead of held.
  static constexpr size_t kTailKept = 64 * 1024;

 private:
  explicit SliceFile(int fd) : fd_(fd) {}
  [[nodiscard]] platform::Result<bool> Fill();
  // Whether a line feed follows the buffer in the file; when none does, the bytes to the end
  // of the file are counted into tailBytes_. The file's position stays where it was.
  [[nodiscard]] platform::Result<bool> FeedAhead();

  int fd_ = -1;
  char buffer_[4096];
  size_t begin_ = 0;
  size_t end_ = 0;
  std::string tail_;
  int64_t tailBytes_ = 0;
};

}  // namespace agent
