#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "logging/agentlog/archive.h"
#include "logging/agentlog/logcore.h"
#include "logging/logengine/flush.h"
#include "test_support.h"
#include "writer_support.h"

namespace {

using logtest::At;
using logtest::Log;
using logtest::ReadFile;

struct Entry {
  std::string name;
  std::string content;
  mode_t mode = 0;
  time_t modified = 0;
};

// The entries of a gzip-compressed tar archive.
std::vector<Entry> ReadArchive(const std::string& path) {
  std::vector<Entry> entries;
  archive* reader = archive_read_new();
  archive_read_support_filter_gzip(reader);
  archive_read_support_format_tar(reader);
  if (archive_read_open_filename(reader, path.c_str(), 10240) == ARCHIVE_OK) {
    archive_entry* header = nullptr;
    while (archive_read_next_header(reader, &header) == ARCHIVE_OK) {
      Entry entry{archive_entry_pathname(header), "", archive_entry_mode(header),
                  archive_entry_mtime(header)};
      char buffer[4096];
      for (la_ssize_t n; (n = archive_read_data(reader, buffer, sizeof buffer)) > 0;) {
        entry.content.append(buffer, static_cast<std::size_t>(n));
      }
      entries.push_back(entry);
    }
  }
  archive_read_free(reader);
  return entries;
}

std::string RandomBytes(std::size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

TEST(LogArchive, RotatedBackupsBecomeArchivesAndOnlyArchivesArePruned) {
  logtest::TempDir dir;
  // Two older archives and a backup whose compression once failed.
  for (const char* name : {"agent.log.2024-05-03_01.tar.gz", "agent.log.2024-05-03_02.tar.gz",
                           "agent.log.2024-05-03_00"}) {
    logtest::WriteFile(dir.File(name), "");
  }
  logtest::WriteFile(dir.File("agent.log"), "old\n");
  logtest::SetModified(dir.File("agent.log"), At(2024, 5, 3, 12, 10, 0));
  logtest::ManualClock clock(At(2024, 5, 3, 13, 20, 0));
  auto writer = agentlog::logcore::NewTimeFileLogWriter(dir.File("agent.log"), "H", 2, true, clock);
  ASSERT_TRUE(writer);
  writer->SetFormat("%M");
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"agent.log", "agent.log.2024-05-03_00",
                                                    "agent.log.2024-05-03_02.tar.gz",
                                                    "agent.log.2024-05-03_12.tar.gz"}));

  Log(*writer, "a");
  ASSERT_TRUE(logengine::FlushAll());
  clock.Set(At(2024, 5, 3, 14, 20, 0));
  Log(*writer, "b");
  writer->Close();

  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"agent.log", "agent.log.2024-05-03_00",
                                                    "agent.log.2024-05-03_12.tar.gz",
                                                    "agent.log.2024-05-03_13.tar.gz"}));
  EXPECT_EQ(ReadFile(dir.File("agent.log")), "b\n");
  const auto old = ReadArchive(dir.File("agent.log.2024-05-03_12.tar.gz"));
  ASSERT_EQ(old.size(), 1u);
  EXPECT_EQ(old[0].name, "agent.log.2024-05-03_12");
  EXPECT_EQ(old[0].content, "old\n");
  EXPECT_EQ(old[0].modified, std::chrono::system_clock::to_time_t(At(2024, 5, 3, 12, 10, 0)));
  const auto last = ReadArchive(dir.File("agent.log.2024-05-03_13.tar.gz"));
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].name, "agent.log.2024-05-03_13");
  EXPECT_EQ(last[0].content, "a\n");
  EXPECT_TRUE(S_ISREG(last[0].mode));
}

// A period whose archive exists already keeps writing to the current file, so a repeated
// local hour or a restart never overwrites an earlier archive.
TEST(LogArchive, ExistingArchiveIsLeftUntouched) {
  logtest::TempDir dir;
  logtest::ManualClock clock(At(2024, 5, 3, 13, 20, 0));
  auto writer = agentlog::logcore::NewTimeFileLogWriter(dir.File("agent.log"), "H", 0, true, clock);
  ASSERT_TRUE(writer);
  writer->SetFormat("%M");
  Log(*writer, "a");
  ASSERT_TRUE(logengine::FlushAll());
  logtest::WriteFile(dir.File("agent.log.2024-05-03_13.tar.gz"), "earlier");
  clock.Set(At(2024, 5, 3, 14, 20, 0));
  Log(*writer, "b");
  writer->Close();
  EXPECT_EQ(ReadFile(dir.File("agent.log.2024-05-03_13.tar.gz")), "earlier");
  EXPECT_EQ(ReadFile(dir.File("agent.log")), "a\nb\n");
}

TEST(LogArchive, FailedCompressionKeepsTheBackup) {
  logtest::TempDir dir;
  const std::string missing = dir.File("agent.log.2024-05-03_13");
  auto result = agentlog::logcore::compressArchiveFile(missing);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Message(),
            "Compress file: stat " + missing + ": No such file or directory\n");
  EXPECT_TRUE(dir.Names().empty());

  const std::string backup = dir.File("agent.log.2024-05-03_14");
  logtest::WriteFile(backup, "kept\n");
  std::filesystem::create_directory(backup + ".tar.gz");
  result = agentlog::logcore::compressArchiveFile(backup);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Message(),
            "Compress file: open " + backup + ".tar.gz: Is a directory\n");
  EXPECT_EQ(ReadFile(backup), "kept\n");
}

// Compresses a backup of `size` random bytes while files may grow to 2 KiB at most, and
// exits with 0 when the compression failed and left the backup whole and no archive.
void CompressUnderFullDisk(std::size_t size) {
  bool kept = false;
  {  // std::exit runs no destructor of this frame: the directory goes first.
    logtest::TempDir dir;
    const std::string backup = dir.File("agent.log.2024-05-03_13");
    const std::string content = RandomBytes(size);
    logtest::WriteFile(backup, content);
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{2048, 2048};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const auto result = agentlog::logcore::compressArchiveFile(backup);
    kept = !result && ReadFile(backup) == content && !std::filesystem::exists(backup + ".tar.gz");
    std::fputs(result ? "compressed" : result.error().Message().c_str(), stderr);
  }
  std::exit(kept ? 0 : 1);
}

// A disk that fills up while the archive is written, in its middle or only when the last
// blocks go out at its close, costs neither the backup nor leaves a broken archive.
TEST(LogArchiveDeathTest, FullDiskKeepsTheBackupWhole) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const std::size_t size : {std::size_t{3000}, std::size_t{1} << 20}) {
    SCOPED_TRACE(size);
    EXPECT_EXIT(CompressUnderFullDisk(size), ::testing::ExitedWithCode(0), "^Compress file: ");
  }
}

}  // namespace
