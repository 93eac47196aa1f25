#include "agent/local_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/fakes/temp_dir/temp_dir.h"

namespace agent {
namespace {

std::vector<std::string> Walk(const std::string& root, size_t batchBytes) {
  std::vector<std::string> paths;
  WalkLocalTree(root,
                WalkVisitor{[&](const WalkedEntry& entry) {
                              paths.push_back(entry.path);
                              return true;
                            },
                            [&](const std::string& error) { ADD_FAILURE() << error; }},
                batchBytes);
  return paths;
}

// A directory holding more than the walk keeps at once is read in passes, each taking the
// next names in byte order; the walk is the same as when one pass holds every name.
TEST(LocalWalk, DirectoriesLargerThanABatchAreWalkedInTheSameOrder) {
  fakes::TempDir dir;
  std::vector<std::string> names;
  for (int n = 0; n < 200; ++n) names.push_back(std::to_string((n * 7919) % 1000));
  for (const char* name : {"a", "a-", "a0", "B", "\xff", "sub", "sub-"}) names.emplace_back(name);
  for (const auto& name : names) {
    if (name == "sub") continue;
    dir.Write("root/" + name, "x");
  }
  for (const char* name : {"sub/z", "sub/deeper/y", "sub/b", "sub/deeper/a"}) dir.Write(std::string("root/") + name, "x");
  const std::string root = dir.File("root");

  // Byte order ("B" before "a", "\xff" last), the subtree of "sub" in its place, before "sub-".
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected;
  for (const auto& name : names) {
    if (name != "sub") {
      expected.push_back(root + "/" + name);
      continue;
    }
    for (const char* below : {"/sub/b", "/sub/deeper/a", "/sub/deeper/y", "/sub/z"}) expected.push_back(root + below);
  }
  EXPECT_EQ(Walk(root, kWalkBatchBytes), expected);
  EXPECT_EQ(Walk(root, 1), expected);    // one name a pass
  EXPECT_EQ(Walk(root, 500), expected);  // a few names a pass
}

}  // namespace
}  // namespace agent
