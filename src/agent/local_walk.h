#pragma once

// The directory walk of a local file-system migration.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/error.h"

namespace agent {

// One entry that is not a directory, as walked.
struct WalkedEntry {
  std::string path;      // the root joined with the names below it
  int64_t modified = 0;  // Unix seconds
  int64_t size = 0;
};

struct WalkEnd {
  bool rootMissing = false;  // the root does not exist: nothing was walked
  std::string rootError;     // why, when it is missing
  bool stopped = false;      // the visitor asked to stop
};

// Walks root depth first, the entries of each directory in byte order of their names, links
// not followed (a link is an entry of its own with its own size and time). visit gets every
// entry that is not a directory and returns false to stop the walk. An entry that vanishes
// while the walk runs is skipped; any other error ends the walk with that error, so a listing
// never passes for complete when part of the tree could not be read.
[[nodiscard]] platform::Result<WalkEnd> WalkLocalTree(const std::string& root,
                                                      const std::function<bool(const WalkedEntry&)>& visit);

}  // namespace agent
