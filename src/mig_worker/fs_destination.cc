/*
 * Cleans paths lexically and checks that a filesystem task's object, taken relative to its source
 * prefix, stays below the destination prefix. Both functions split on '/' and ignore empty
 * elements, and neither touches the filesystem.
 */
#include "mig_worker/fs_destination.h"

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
    // Empty elements are skipped, so repeated, leading and trailing slashes add nothing: "a//b/"
    // gives a and b.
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
      // A '..' cancels the previous name. In a rooted path it is dropped at the root ("/.." gives
      // "/"); in a relative path it is kept when nothing is left to cancel ("../a" stays "../a").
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

platform::Result<void> CheckFileSystemDestination(const common::TaskInfo& taskInfo) {
  std::string_view name = taskInfo.SrcObjectName;
  if (name.starts_with(taskInfo.SrcPrefix)) name.remove_prefix(taskInfo.SrcPrefix.size());
  // Refuses a name that cleans to "." (an empty name, or "a/.."). It also refuses any name with a
  // '..' element, even one like "a/../b" that cleans to a path inside.
  bool inside = CleanPath(name) != ".";
  for (std::string_view element : splitElements(name)) inside = inside && element != "..";
  if (inside) return {};
  return platform::Fail(platform::Sprintf("destination path: %s is outside the destination prefix: %s, please check again",
                                          taskInfo.DstPrefix + "/" + std::string(name), taskInfo.DstPrefix));
}

}  // namespace worker
