#pragma once

// The directory walk of a local file-system migration.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace agent {

// One entry that is not a directory, as walked.
struct WalkedEntry {
  std::string path;      // the root joined with the names below it
  int64_t modified = 0;  // Unix seconds
  int64_t size = 0;
};

struct WalkVisitor {
  // Every entry that is not a directory; false stops the walk.
  std::function<bool(const WalkedEntry&)> entry;
  // One text per entry that could not be read, naming its path.
  std::function<void(const std::string&)> unreadable;
};

// What the walk holds of one directory at a time, in bytes of names and their metadata. A
// directory with more is read in several passes, each taking the next names in order, so
// the walk's memory does not grow with the size of a directory.
inline constexpr size_t kWalkBatchBytes = size_t{16} << 20;

// Walks root depth first, the entries of each directory in byte order of their names, links
// not followed (a link is an entry of its own with its own size and time). An entry that
// vanishes while the walk runs is skipped. An entry that cannot be read (a directory without
// read or search permission, a path too long to open) is left out with its subtree and told
// to the visitor, in walk order: the rest of the tree is still walked, so what can be read is
// listed.
void WalkLocalTree(const std::string& root, const WalkVisitor& visitor, size_t batchBytes = kWalkBatchBytes);

}  // namespace agent
