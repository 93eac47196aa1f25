#pragma once

#include <string>
#include <string_view>

namespace fuzz {

// A file of this process below the temporary directory that holds the input, for readers
// that take a path; removed when the fuzz run ends.
class ScratchFile {
 public:
  explicit ScratchFile(std::string_view name);
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // Replaces the file's content; the path stays the same.
  void Write(const void* data, size_t size);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace fuzz
