/*
 * Keeps one temporary file per name and process; each write replaces its whole content, and the
 * file is deleted when the object is destroyed.
 */
#include "tests/reliability/fuzz/scratch_file.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace fuzz {

// The process id keeps concurrent runs apart: name "png" in process 42 gives "fuzz-png-42" under
// the temporary directory.
ScratchFile::ScratchFile(std::string_view name)
    : path_((std::filesystem::temp_directory_path() /
             ("fuzz-" + std::string(name) + "-" + std::to_string(::getpid())))
                .string()) {}

ScratchFile::~ScratchFile() { std::remove(path_.c_str()); }

void ScratchFile::Write(const void* data, size_t size) {
  FILE* f = std::fopen(path_.c_str(), "wb");
  // If the file cannot be opened, Write returns without reporting anything.
  if (f == nullptr) return;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
}

}  // namespace fuzz
