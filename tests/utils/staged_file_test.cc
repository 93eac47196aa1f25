/*
 * Tests StagedFile, which writes a target through a hidden sibling file that Commit puts in place.
 * The fixture gives each test its own empty directory, so a test can check that nothing but the
 * target is left behind. The cases cover three things: shortening the staging name to fit NAME_MAX
 * without splitting a UTF-8 character, failing when the target name itself is too long, and which
 * permission bits the committed file ends up with.
 */
#include "utils/staged_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace utils {
namespace {

namespace fs = std::filesystem;

class StagedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep concurrent runs and separate tests from sharing a
    // directory.
    dir_ = fs::temp_directory_path() / ("staged-file-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Lists bare file names, so tests can check that a commit leaves only the target and a failure
  // leaves nothing.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    return names;
  }

  fs::path dir_;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST_F(StagedFileTest, EveryNameThatFitsGetsAStagingNameThatFits) {
  const std::string e_acute = "\xc3\xa9";
  std::string twoByteChars;
  while (twoByteChars.size() + 2 <= NAME_MAX) twoByteChars += e_acute;
  twoByteChars += "x";  // 255 bytes; a cut at 233 would split a character
  // Where NAME_MAX is 255: a 233-byte name plus the 22 added bytes fits exactly, a 234-byte name
  // must lose one byte, and a 255-byte name must lose 22.
  for (const std::string& name : {std::string("a"), std::string(NAME_MAX - 22, 'n'), std::string(NAME_MAX - 21, 'n'),
                                  std::string(NAME_MAX, 'n'), twoByteChars}) {
    SCOPED_TRACE(name.size());
    const fs::path target = dir_ / name;
    auto staged = StagedFile::Create(target.string(), 0666);
    ASSERT_TRUE(staged.has_value()) << staged.error().Message();
    const fs::path path(staged->path());
    EXPECT_EQ(path.parent_path(), dir_);
    const std::string staging = path.filename().string();
    EXPECT_LE(staging.size(), static_cast<size_t>(NAME_MAX));
    EXPECT_TRUE(staging.starts_with(".")) << staging;
    // The staging name is "." and a prefix of the target's name that ends between two
    // characters, then ".<16 hex digits>.tmp".
    const size_t kept = staging.size() - 22;
    EXPECT_EQ(staging.substr(1, kept), name.substr(0, kept));
    // A cut may fall only before a byte that is not of the form 10xxxxxx, the UTF-8 continuation
    // byte. For twoByteChars, byte 233 is the second half of a character, so the kept prefix must
    // stop at 232.
    EXPECT_TRUE(kept == name.size() || (static_cast<unsigned char>(name[kept]) & 0xC0) != 0x80);

    ASSERT_EQ(::write(staged->fd(), "bytes", 5), 5);
    ASSERT_TRUE(staged->Commit().has_value());
    EXPECT_EQ(ReadFile(target), "bytes");
    // After Commit the staging file is gone and only the target remains in the directory.
    EXPECT_EQ(Entries(), std::vector<std::string>{name});
    fs::remove(target);
  }
}

TEST_F(StagedFileTest, ANameTooLongForTheDirectoryFailsAndLeavesNothing) {
  {
    // Create still succeeds because the staging name is shortened to fit; only the final rename to
    // the NAME_MAX + 1 byte name fails, with the system's "File name too long" text.
    auto staged = StagedFile::Create((dir_ / std::string(NAME_MAX + 1, 'n')).string(), 0666);
    ASSERT_TRUE(staged.has_value()) << staged.error().Message();
    auto committed = staged->Commit();
    ASSERT_FALSE(committed.has_value());
    EXPECT_NE(committed.error().Message().find("File name too long"), std::string::npos)
        << committed.error().Message();
  }
  // After the failed commit and the object's destruction, no staging file remains.
  EXPECT_TRUE(Entries().empty());
}

TEST_F(StagedFileTest, AReplacedFileKeepsItsModeAndANewOneTakesTheGivenMode) {
  const fs::path kept = dir_ / "kept";
  { std::ofstream(kept) << "old"; }
  // An existing target with mode 0600 must keep that mode, whatever mode Create is given.
  fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path fresh = dir_ / "fresh";
  // A umask of 022 makes the new file's expected mode fixed, since 0644 & ~022 = 0644; the old
  // mask is put back after the loop.
  const mode_t mask = ::umask(022);
  for (const fs::path& target : {kept, fresh}) {
    auto staged = StagedFile::Create(target.string(), 0644);
    ASSERT_TRUE(staged.has_value()) << staged.error().Message();
    ASSERT_EQ(::write(staged->fd(), "new", 3), 3);
    ASSERT_TRUE(staged->Commit().has_value());
  }
  ::umask(mask);
  EXPECT_EQ(ReadFile(kept), "new");
  EXPECT_EQ(fs::status(kept).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(fresh).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

}  // namespace
}  // namespace utils
