#pragma once

// The directory walk of a local file-system migration.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace agent {

// One entry that is not a directory, as walked.
struct WalkedEntry {
  std::string path;      // the root joined with the names below it
  int64_t modified = 0;  // Unix seconds
  int64_t size = 0;
};

// Walks root depth first, the entries of each directory in byte order of their names, links
// not followed (a link is an entry of its own with its own size and time). visit gets every
// entry that is not a directory and returns false to stop the walk. An entry that vanishes
// while the walk runs is skipped. An entry that cannot be read (a directory without read or
// search permission, a path too long to open) is left out with its subtree and noted in
// the result, one text per entry naming its path, in walk order: the rest of the tree is
// still walked, so what can be read is listed.
std::vector<std::string> WalkLocalTree(const std::string& root, const std::function<bool(const WalkedEntry&)>& visit);

}  // namespace agent
