#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "nuv-sdk/util/log/levels.h"

namespace nuv::log {

// "512B", "3kB", "1GB" (remainders dropped); "SUPER-LARGE" from 1 TiB on.
std::string getSizeString(int64_t size);
// rotating-1GB.0.log -> rotating-1GB.1.log
std::string nextRotateName(const std::string& name);

// The file a logger writes to, chosen again for every record: by the record's local time
// for the time strategies, by the current file's size for ROTATE_SIZE. Used by the writer
// thread only.
class FileOutput {
 public:
  FileOutput() = default;
  ~FileOutput();
  FileOutput(const FileOutput&) = delete;
  FileOutput& operator=(const FileOutput&) = delete;

  // The descriptor for a record of `length` bytes made at `time`; standard error when the
  // file cannot be created or opened.
  int Select(std::string dir, RotateStrategy type, int64_t rotateSize, std::chrono::system_clock::time_point time,
             int64_t length);
  const std::string& CurrentFile() const { return file_; }

 private:
  int byTime(const std::string& dir, RotateStrategy type, std::chrono::system_clock::time_point time);
  int bySize(const std::string& dir, int64_t rotateSize, int64_t length);
  // Truncates the named file (create) or appends to it, reusing the open descriptor when it
  // already is that file.
  int use(const std::string& dir, const std::string& name, bool create);
  void closeCurrent();

  int fd_ = -1;
  std::string file_;  // the name fd_ belongs to, or the last one chosen
  std::string open_path_;
};

}  // namespace nuv::log
