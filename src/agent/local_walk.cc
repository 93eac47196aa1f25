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

platform::Error SystemError(const char* step, const std::string& path, int code) {
  return platform::Error(platform::Sprintf("%s %s: %s", step, path, std::strerror(code)));
}

WalkedEntry EntryOf(const std::string& path, const struct stat& info) {
  return WalkedEntry{path, static_cast<int64_t>(info.st_mtim.tv_sec), static_cast<int64_t>(info.st_size)};
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir == ".") return name;
  if (dir.ends_with('/')) return dir + name;
  return dir + "/" + name;
}

// The entries of one directory with their own (not followed) metadata, in byte order. The
// directory is opened without following a link put in its place since it was looked at, and
// closed before the walk descends, so one descriptor is open at a time.
platform::Result<std::vector<Child>> ReadChildren(const std::string& dir, bool& vanished) {
  vanished = false;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      vanished = true;
      return std::vector<Child>{};
    }
    return std::unexpected(SystemError("open", dir, errno));
  }
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    const int code = errno;
    ::close(fd);
    return std::unexpected(SystemError("open", dir, code));
  }
  std::vector<Child> children;
  platform::Result<std::vector<Child>> failed;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      if (errno != 0) failed = std::unexpected(SystemError("readdirent", dir, errno));
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    Child child{name, {}};
    if (::fstatat(::dirfd(stream), name.c_str(), &child.info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      failed = std::unexpected(SystemError("lstat", Join(dir, name), errno));
      break;
    }
    children.push_back(std::move(child));
  }
  ::closedir(stream);
  if (!failed) return failed;
  std::sort(children.begin(), children.end(), [](const Child& a, const Child& b) { return a.name < b.name; });
  return children;
}

// false when the visitor stopped the walk.
platform::Result<bool> WalkDirectory(const std::string& dir, const std::function<bool(const WalkedEntry&)>& visit) {
  bool vanished = false;
  auto children = ReadChildren(dir, vanished);
  if (!children) return std::unexpected(children.error());
  for (const Child& child : *children) {
    const std::string path = Join(dir, child.name);
    if (S_ISDIR(child.info.st_mode)) {
      auto goOn = WalkDirectory(path, visit);
      if (!goOn || !*goOn) return goOn;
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

platform::Result<WalkEnd> WalkLocalTree(const std::string& root, const std::function<bool(const WalkedEntry&)>& visit) {
  struct stat info {};
  if (::lstat(root.c_str(), &info) != 0) {
    if (errno == ENOENT) return WalkEnd{true, SystemError("lstat", root, errno).Message(), false};
    return std::unexpected(SystemError("lstat", root, errno));
  }
  WalkEnd end;
  if (!S_ISDIR(info.st_mode)) {
    end.stopped = !visit(EntryOf(root, info));
    return end;
  }
  auto goOn = WalkDirectory(CleanRoot(root), visit);
  if (!goOn) return std::unexpected(goOn.error());
  end.stopped = !*goOn;
  return end;
}

}  // namespace agent
