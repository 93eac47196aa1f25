#include "agent/local_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/errno_error.h"

namespace agent {
namespace {

struct Child {
  std::string name;
  size_t read = 0;  // its place in the pass that took it
  bool directory = false;
  int64_t modified = 0;  // Unix seconds
  int64_t size = 0;
};

// What a name held in a batch costs: its record and the name's own bytes.
size_t Cost(std::string_view name) { return sizeof(Child) + name.size() + 1; }

bool ByName(const Child& a, const Child& b) { return a.name < b.name; }

std::string Join(const std::string& dir, const std::string& name) {
  if (dir == ".") return name;
  if (dir.ends_with('/')) return dir + name;
  return dir + "/" + name;
}

// One pass over a directory: the next names after `after` (all when none) in byte order, at
// most batchBytes of them, with their own (not followed) metadata.
struct Batch {
  std::vector<Child> children;      // those that vanished or cannot be read left out
  std::optional<std::string> last;  // the last name taken, kept or left out
  bool complete = true;             // no name comes after last
};

// Keeps the smaller half of the names taken (at least one); those left out and every name
// from there on wait for a later pass.
void KeepSmallerHalf(std::vector<Child>& taken, size_t& bytes, std::optional<std::string>& bound) {
  const size_t keep = std::max<size_t>(1, taken.size() / 2);
  if (keep == taken.size()) return;
  const auto cut = taken.begin() + static_cast<std::ptrdiff_t>(keep);
  std::nth_element(taken.begin(), cut, taken.end(), ByName);
  bound = cut->name;
  for (auto it = cut; it != taken.end(); ++it) bytes -= Cost(it->name);
  taken.erase(cut, taken.end());
}

// The directory is opened without following a link put in its place since it was looked at,
// and closed before the walk descends, so one descriptor is open at a time. A pass takes the
// names after `after` below a bound that falls whenever what it holds passes batchBytes, so it
// holds every name between the two: the next pass reads on from the last of them.
Batch ReadBatch(const std::string& dir, const std::optional<std::string>& after, size_t batchBytes,
                const WalkVisitor& visitor) {
  Batch batch;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) visitor.unreadable(platform::ErrnoError("open " + dir, errno).Message());
    return batch;
  }
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    visitor.unreadable(platform::ErrnoError("open " + dir, errno).Message());
    ::close(fd);
    return batch;
  }
  std::vector<Child> taken;
  size_t bytes = 0;
  std::optional<std::string> bound;  // names from here on wait for a later pass
  bool readable = true;
  for (size_t seen = 0;; ++seen) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      if (errno != 0) {
        // What follows cannot be read: the names taken so far are the directory's last.
        visitor.unreadable(platform::ErrnoError("readdirent " + dir, errno).Message());
        readable = false;
      }
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || (after && name <= *after) || (bound && name >= *bound)) continue;
    taken.push_back(Child{std::string(name), seen});
    bytes += Cost(name);
    if (bytes > batchBytes) KeepSmallerHalf(taken, bytes, bound);
  }
  batch.complete = !bound || !readable;
  if (!taken.empty()) {
    batch.last = std::max_element(taken.begin(), taken.end(), ByName)->name;
  }
  // Looked up in the order the directory gave them, which is the order of its own index: in
  // name order the look-ups in a large directory jump about it and take longer.
  std::sort(taken.begin(), taken.end(), [](const Child& a, const Child& b) { return a.read < b.read; });
  std::erase_if(taken, [&](Child& child) {
    struct stat info {};
    if (::fstatat(::dirfd(stream), child.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      const int code = errno;
      if (code != ENOENT) visitor.unreadable(platform::ErrnoError("lstat " + Join(dir, child.name), code).Message());
      return true;
    }
    child.directory = S_ISDIR(info.st_mode);
    child.modified = static_cast<int64_t>(info.st_mtim.tv_sec);
    child.size = static_cast<int64_t>(info.st_size);
    return false;
  });
  ::closedir(stream);
  std::sort(taken.begin(), taken.end(), ByName);
  batch.children = std::move(taken);
  return batch;
}

// false when the visitor stopped the walk.
bool WalkDirectory(const std::string& dir, const WalkVisitor& visitor, size_t batchBytes) {
  std::optional<std::string> after;
  for (;;) {
    Batch batch = ReadBatch(dir, after, batchBytes, visitor);
    for (const Child& child : batch.children) {
      const std::string path = Join(dir, child.name);
      if (child.directory) {
        if (!WalkDirectory(path, visitor, batchBytes)) return false;
      } else if (!visitor.entry(WalkedEntry{path, child.modified, child.size})) {
        return false;
      }
    }
    if (batch.complete || !batch.last) return true;
    after = std::move(batch.last);
  }
}

// The root as the children's paths begin: cleaned, without a trailing slash.
std::string CleanRoot(const std::string& root) {
  std::string clean = std::filesystem::path(root).lexically_normal().string();
  while (clean.size() > 1 && clean.ends_with('/')) clean.pop_back();
  return clean.empty() ? std::string(".") : clean;
}

}  // namespace

void WalkLocalTree(const std::string& root, const WalkVisitor& visitor, size_t batchBytes) {
  struct stat info {};
  if (::lstat(root.c_str(), &info) != 0) {
    visitor.unreadable(platform::ErrnoError("lstat " + root, errno).Message());
  } else if (!S_ISDIR(info.st_mode)) {
    visitor.entry(WalkedEntry{root, static_cast<int64_t>(info.st_mtim.tv_sec), static_cast<int64_t>(info.st_size)});
  } else {
    WalkDirectory(CleanRoot(root), visitor, batchBytes);
  }
}

}  // namespace agent
