/*
 * Tests SliceFile, which reads a slice from a byte offset one line at a time. NextLine gives an
 * outer optional that is empty on a read error and an inner optional that is empty at the end.
 * After the end, tail() returns the bytes after the last line feed, capped at kTailKept, and
 * tailBytes() returns their full count. Each line keeps its "\n" or "\r\n" and may be longer than
 * the read buffer.
 */
#include "agent/slice_file.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/fakes/temp_dir/temp_dir.h"

namespace agent {
namespace {


// The lines up to the end of the file, then the tail after the last line feed.
std::vector<std::string> ReadAll(const std::string& path, int64_t offset) {
  // Every read is expected to succeed; the loop stops at the first empty inner optional and
  // records the tail with a "tail:" prefix.
  auto file = SliceFile::Open(path, offset);
  EXPECT_TRUE(file.has_value());
  std::vector<std::string> lines;
  for (;;) {
    auto line = file->NextLine();
    EXPECT_TRUE(line.has_value());
    if (!line.has_value()) return lines;
    if (!line->has_value()) {
      lines.push_back("tail:" + file->tail());
      return lines;
    }
    lines.push_back(**line);
  }
}

TEST(SliceFile, LinesKeepTheirFeedAndATailWithoutOneIsNoLine) {
  const fakes::TempDir files;
  const std::string path = files.Write("slice_lines", "a S 1\r\n\nb S 2\nc S 3");
  EXPECT_EQ(ReadAll(path, 0), (std::vector<std::string>{"a S 1\r\n", "\n", "b S 2\n", "tail:c S 3"}));
  // Offset 8 skips "a S 1\r\n" (7 bytes) and "\n" (1 byte), so reading starts at "b S 2\n".
  EXPECT_EQ(ReadAll(path, 8), (std::vector<std::string>{"b S 2\n", "tail:c S 3"}));
  // An offset past the end gives no lines and an empty tail, not an error.
  EXPECT_EQ(ReadAll(path, 100), (std::vector<std::string>{"tail:"}));
  // A file that ends in a line feed leaves an empty tail.
  EXPECT_EQ(ReadAll(files.Write("slice_ended", "a S 1\n"), 0), (std::vector<std::string>{"a S 1\n", "tail:"}));
}

TEST(SliceFile, LinesLongerThanTheBuffer) {
  const std::string long_name(10000, 'x');
  const fakes::TempDir files;
  const std::string path = files.Write("slice_long", long_name + " S 1\n" + "y S 2\n");
  const auto lines = ReadAll(path, 0);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], long_name + " S 1\n");
  EXPECT_EQ(lines[1], "y S 2\n");
}

TEST(SliceFile, AHugeLastLineWithoutAFeedIsMeasuredNotHeld) {
  const fakes::TempDir files;
  // 8 << 20 is 8388608 bytes with no final line feed.
  const std::string huge(8 << 20, 'x');
  // Because this line ends in a feed, it comes back whole even though it is longer than kTailKept;
  // only a tail without a feed is capped.
  const std::string line(SliceFile::kTailKept + 100, 'y');  // long, but a line
  const std::string path = files.Write("slice_huge_tail", "a S 1\n" + line + "\n" + huge);
  auto file = SliceFile::Open(path, 0);
  ASSERT_TRUE(file.has_value());
  std::vector<std::string> lines;
  for (auto next = file->NextLine(); next && next->has_value(); next = file->NextLine()) lines.push_back(**next);
  EXPECT_EQ(lines, (std::vector<std::string>{"a S 1\n", line + "\n"}));
  // tailBytes counts all 8388608 tail bytes, while tail() keeps only the first kTailKept.
  EXPECT_EQ(file->tailBytes(), static_cast<int64_t>(huge.size()));
  EXPECT_EQ(file->tail(), huge.substr(0, SliceFile::kTailKept));
}

TEST(SliceFile, MissingFileFailsToOpen) {
  EXPECT_FALSE(SliceFile::Open(fakes::TempDir().File("no_such_slice"), 0).has_value());
}

}  // namespace
}  // namespace agent
