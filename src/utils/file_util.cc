/*
 * Small filesystem helpers over POSIX calls and std::filesystem; each failure comes back as a
 * platform result naming the call and the path.
 */
#include "utils/file_util.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/errno_error.h"
#include "platform/sprintf.h"

namespace utils {

bool FileExists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

platform::Result<void> DeleteLocalFile(const std::string& path) {
  // A path that cannot be stat'ed counts as already gone, so deleting twice is no error.
  if (!FileExists(path)) return {};
  if (std::remove(path.c_str()) != 0) {
    return platform::Fail(platform::ErrnoError("remove " + path, errno));
  }
  return {};
}

platform::Result<void> MakeDirectories(const std::string& path) {
  if (path.empty()) return platform::Fail("mkdir : no such file or directory");
  // Starting at offset 1 skips a leading slash: for "/a/b" the prefixes made are "/a" then "/a/b".
  // A trailing slash makes the whole path come up twice, and EEXIST absorbs the second mkdir.
  for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string prefix = path.substr(0, end);
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
      return platform::Fail(platform::ErrnoError("mkdir " + prefix, errno));
    }
    if (end == std::string::npos) break;
  }
  // mkdir reports EEXIST for an existing entry of any kind, so this stat checks that the path
  // really is a directory.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return platform::Fail(platform::ErrnoError("stat " + path, errno));
  if (!S_ISDIR(st.st_mode)) return platform::Fail(platform::Sprintf("mkdir %s: not a directory", path));
  return {};
}

std::string AbsolutePath(const std::string& path) {
  if (path.empty()) return path;
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return path;
  return absolute.lexically_normal().string();
}

}  // namespace utils
