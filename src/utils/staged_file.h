#pragma once

#include <sys/types.h>

#include <string>

#include "platform/error.h"

namespace utils {

// A file written beside its target under a name of its own and renamed over the target only
// once complete, so that a failed write leaves the target as it was.
class StagedFile {
 public:
  // A new, empty file in the target's directory, open for writing, under a name that fits
  // wherever the target's name fits. It takes the mode of the target when that is a regular
  // file, else newMode (before the umask).
  static platform::Result<StagedFile> Create(const std::string& target, mode_t newMode);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  // Removes the staged file unless it was committed.
  ~StagedFile();

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  // Flushes the file to stable storage, closes it and renames it over the target.
  platform::Result<void> Commit();

 private:
  StagedFile(std::string target, std::string path, int fd)
      : target_(std::move(target)), path_(std::move(path)), fd_(fd) {}

  std::string target_;
  std::string path_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace utils
