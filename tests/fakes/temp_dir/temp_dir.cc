/*
 * Creates a uniquely named scratch directory under the system temp directory and deletes it with
 * everything in it on destruction.
 */
#include "tests/fakes/temp_dir/temp_dir.h"

#include <stdlib.h>

#include <fstream>

namespace fakes {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "mig-test-XXXXXX").string();
  path_ = ::mkdtemp(pattern.data());
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& name, const std::string& content) const {
  const std::string file = File(name);
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  // Parent directories are created first, so a name like "a/b.txt" works; an existing file is
  // overwritten.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
  return file;
}

}  // namespace fakes
