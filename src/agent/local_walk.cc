#include "agent/local_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "platform/sprintf.h"

namespace agent {
namespace {

struct Child {
  std::string name;
  struct stat info {};
};

std::string SystemError(const char* step, const std::string& path, int code) {
  return platform::Sprintf("%s %s: %s", step, path, std::strerror(code));
}

WalkedEntry EntryOf(const std::string& path, const struct stat& info) {
  return WalkedEntry{path, static_cast<int64_t>(info.st_mtim.tv_sec), static_cast<int64_t>(info.st_size)};
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir == ".") return name;
  if (dir.ends_with('/')) return dir + name;
  return dir + "/" + name;
}

// The entries of one directory with their own (not followed) metadata, in byte order; those
// that cannot be read are noted in unreadable instead. The directory is opened without
// following a link put in its place since it was looked at, and closed before the walk
// descends, so one descriptor is open at a time.
std::vector<Child> ReadChildren(const std::string& dir, std::vector<std::string>& unreadable) {
  std::vector<Child> children;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) unreadable.push_back(SystemError("open", dir, errno));
    return children;
  }
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    unreadable.push_back(SystemError("open", dir, errno));
    ::close(fd);
    return children;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      if (errno != 0) unreadable.push_back(SystemError("readdirent", dir, errno));
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    Child child{name, {}};
    if (::fstatat(::dirfd(stream), name.c_str(), &child.info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) unreadable.push_back(SystemError("lstat", Join(dir, name), errno));
      continue;
    }
    children.push_back(std::move(child));
  }
  ::closedir(stream);
  std::sort(children.begin(), children.end(), [](const Child& a, const Child& b) { return a.name < b.name; });
  return children;
}

// false when the visitor stopped the walk.
bool WalkDirectory(const std::string& dir, const std::function<bool(const WalkedEntry&)>& visit,
                   std::vector<std::string>& unreadable) {
  for (const Child& child : ReadChildren(dir, unreadable)) {
    const std::string path = Join(dir, child.name);
    if (S_ISDIR(child.info.st_mode)) {
      if (!WalkDirectory(path, visit, unreadable)) return false;
    } else if (!visit(EntryOf(path, child.info))) {
      return false;
    }
  }
  return true;
}

// The root as the children's paths begin: cleaned, without a trailing slash.
std::string CleanRoot(const std::string& root) {
  std::string clean = std::filesystem::path(root).lexically_normal().string();
  while (clean.size() > 1 && clean.ends_with('/')) clean.pop_back();
  return clean.empty() ? std::string(".") : clean;
}

}  // namespace

std::vector<std::string> WalkLocalTree(const std::string& root, const std::function<bool(const WalkedEntry&)>& visit) {
  std::vector<std::string> unreadable;
  struct stat info {};
  if (::lstat(root.c_str(), &info) != 0) {
    unreadable.push_back(SystemError("lstat", root, errno));
  } else if (!S_ISDIR(info.st_mode)) {
    visit(EntryOf(root, info));
  } else {
    WalkDirectory(CleanRoot(root), visit, unreadable);
  }
  return unreadable;
}

}  // namespace agent
