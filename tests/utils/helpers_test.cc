/*
 * Tests three groups of helpers. Unit conversions must clamp at the int64 bounds instead of
 * wrapping. Random strings must have the asked length and use a fixed alphabet. File helpers check
 * existence, delete files and turn relative paths into absolute ones.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <limits>
#include <set>

#include "utils/file_util.h"
#include "utils/random_string.h"
#include "utils/units.h"

namespace utils {
namespace {

TEST(UnitsTest, ConvertAndSaturate) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // One UnitOfMb2B unit is 131072 bytes (1024*1024/8) and one UnitOfGB2B unit is 1073741824 bytes,
  // and negative inputs scale by the same factor.
  EXPECT_EQ(UnitOfMb2B(1), 131072);
  EXPECT_EQ(UnitOfMb2B(100), 13107200);
  EXPECT_EQ(UnitOfMb2B(0), 0);
  EXPECT_EQ(UnitOfGB2B(2), 2147483648);
  EXPECT_EQ(UnitOfGB2B(-1), -1073741824);
  // kMax / 131072 + 1 is the smallest input whose product passes the int64 maximum, so it must
  // clamp to kMax instead of wrapping; the next two checks test the same clamp at both ends.
  EXPECT_EQ(UnitOfMb2B(kMax / 131072 + 1), kMax);
  EXPECT_EQ(UnitOfGB2B(kMax), kMax);
  EXPECT_EQ(UnitOfGB2B(kMin), kMin);
}

TEST(RandomStringTest, LengthAlphabetAndIndependentDraws) {
  // A length of zero or below still gives one character, not an empty string.
  EXPECT_EQ(GenRandomString(0).size(), 1u);
  EXPECT_EQ(GenRandomString(-3).size(), 1u);
  const std::string long_text = GenRandomString(5000);
  ASSERT_EQ(long_text.size(), 5000u);
  EXPECT_EQ(long_text.find_first_not_of("1234567890abcdefghijklmnopqistuvwxyzABCDEFGHIJKLMNOPQISTUVWXY"),
            std::string::npos);
  // Names made in the same second must still differ: slice files of two migrations would
  // otherwise collide.
  std::set<std::string> drawn;
  // Every one of the 1000 ten-character draws must be distinct, so draws that repeat would show
  // here.
  for (int i = 0; i < 1000; ++i) drawn.insert(GenRandomString(10));
  EXPECT_EQ(drawn.size(), 1000u);
}

TEST(FileUtilTest, ExistsAndDelete) {
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "utils_file_test";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "slice.txt").string();
  EXPECT_FALSE(FileExists(file));
  // Deleting a file that does not exist counts as success.
  EXPECT_TRUE(DeleteLocalFile(file).has_value());

  std::FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_TRUE(FileExists(file));
  EXPECT_TRUE(DeleteLocalFile(file).has_value());
  EXPECT_FALSE(FileExists(file));

  // A non-empty directory exists but cannot be removed: the removal's error comes back.
  std::fclose(std::fopen(file.c_str(), "w"));
  auto result = DeleteLocalFile(dir.string());
  ASSERT_FALSE(result.has_value());
  // The message names the operation and the path, so it is matched by substring and not by the
  // system's own wording.
  EXPECT_NE(result.error().Message().find("remove " + dir.string()), std::string::npos);
  std::filesystem::remove_all(dir);
}

TEST(FileUtilTest, AbsolutePathNamesWhereARelativeSettingPoints) {
  const std::string cwd = std::filesystem::current_path().string();
  const std::string parent = std::filesystem::current_path().parent_path().string();
  // Relative paths resolve against the current directory, and '..' is folded even inside an
  // absolute path; an empty path stays empty instead of becoming the current directory.
  EXPECT_EQ(AbsolutePath("../conf/agent-key.pem"), parent + "/conf/agent-key.pem");
  EXPECT_EQ(AbsolutePath("log"), cwd + "/log");
  EXPECT_EQ(AbsolutePath("/opt/q/bin/../log"), "/opt/q/log");
  EXPECT_EQ(AbsolutePath(""), "");
}

}  // namespace
}  // namespace utils
