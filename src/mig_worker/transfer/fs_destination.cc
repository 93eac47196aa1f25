#include "mig_worker/transfer/fs_destination.h"

#include <vector>

#include "platform/sprintf.h"

namespace worker {

namespace {

std::vector<std::string_view> splitElements(std::string_view path) {
  std::vector<std::string_view> elements;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = path.find('/', start);
    const size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) elements.push_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return elements;
}

}  // namespace

std::string CleanPath(std::string_view path) {
  const bool rooted = path.starts_with('/');
  std::vector<std::string_view> kept;
  for (std::string_view element : splitElements(path)) {
    if (element == ".") continue;
    if (element == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(element);
      }
      continue;
    }
    kept.push_back(element);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  return out.empty() ? "." : out;
}

platform::Result<void> CheckLocalPathHasNoNul(const char* side, const std::string& path) {
  // The file opened would be the one named by the bytes before the NUL: another file.
  if (path.find('\0') == std::string::npos) return {};
  return platform::Fail(platform::Sprintf(
      "%s path: %q holds a NUL byte, which no local file name can hold, please check again", side, path));
}

platform::Result<void> CheckFileSystemDestination(const common::TaskInfo& taskInfo) {
  const std::string& path = taskInfo.DstObjectName;
  if (auto whole = CheckLocalPathHasNoNul("destination", path); !whole) return whole;
  // The joined path itself is checked, so a name that reached it by any rule (a destination
  // endpoint spelt in another case keeps the name as it came) is held to the prefix.
  const std::string& prefix = taskInfo.DstPrefix;
  std::string_view below = path;
  bool inside = below.starts_with(prefix);
  if (inside) below.remove_prefix(prefix.size());
  inside = inside && (prefix.ends_with('/') || below.starts_with('/'));
  const std::string rest = CleanPath(below);
  inside = inside && rest != "." && rest != "/";
  for (std::string_view element : splitElements(below)) inside = inside && element != "..";
  if (inside) return {};
  return platform::Fail(platform::Sprintf("destination path: %s is outside the destination prefix: %s, please check again",
                                          path, taskInfo.DstPrefix));
}

}  // namespace worker
