#include "utils/file_util.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace utils {

bool FileExists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

platform::Result<void> DeleteLocalFile(const std::string& path) {
  if (!FileExists(path)) return {};
  if (std::remove(path.c_str()) != 0) {
    return platform::Fail("remove " + path + ": " + std::strerror(errno));
  }
  return {};
}

}  // namespace utils
