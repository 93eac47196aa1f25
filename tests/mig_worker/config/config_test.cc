/*
 * Tests Configure::CheckValid, which checks the worker's settings, fills defaults and converts
 * units in place, and prints each correction it makes to stdout. It refuses values the worker
 * cannot run with, and refuses a memory threshold the host's memory, read through a passed-in
 * callable, can never exceed. It also creates the log directory. The fixture builds a valid
 * baseline in a per-test temporary directory that each test then spoils or adjusts.
 */
#include "mig_worker/config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string_view>

namespace worker {
namespace {

class CheckValidTest : public ::testing::Test {
 protected:
  CheckValidTest() {
    // The process id and test name keep concurrent runs and separate tests from sharing a
    // directory; remove_all first clears anything left behind.
    dir_ = std::filesystem::temp_directory_path() / ("checkvalid-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    cfg_.Server.LogPath = dir_.string();
    cfg_.Server.LogLevel = "INFO";
    cfg_.Server.MaxCpus = 4;
    cfg_.Worker.MigrationServer = "127.0.0.1:7001";
    cfg_.Worker.MaxConcurrency = 10;
    cfg_.Worker.MaxRetry = 3;
    cfg_.Worker.RenewTaskInterval = 30;
    // 8 << 20 is 8 MiB.
    cfg_.Migration.BlockSize = 8 << 20;
    cfg_.Migration.MultiMaxConcurrency = 4;
  }
  ~CheckValidTest() override { std::filesystem::remove_all(dir_); }

  // Runs CheckValid and returns what it printed.
  std::string Check(platform::Result<void>& result) {
    ::testing::internal::CaptureStdout();
    result = cfg_.CheckValid(LargeHost);
    return ::testing::internal::GetCapturedStdout();
  }

  // 64 GiB, enough for the default threshold of 15 GiB.
  static platform::Result<int64_t> LargeHost() { return int64_t{64} << 30; }

  std::filesystem::path dir_;
  Configure cfg_;
};

// 0 selects the defaults. The bandwidth 100 becomes 100 x 1048576 / 8 = 13107200, the threshold
// becomes 15 GiB and the memory cap becomes 50 GiB.
TEST_F(CheckValidTest, DefaultsAndUnitConversions) {
  cfg_.Worker.MaxBandWidth = 100;
  cfg_.Worker.MemUsedThreshHold = 0;
  cfg_.Worker.MaxMemUsed = 0;
  platform::Result<void> result;
  EXPECT_EQ(Check(result), "");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(cfg_.Worker.MaxBandWidth, 13107200);
  EXPECT_EQ(cfg_.Worker.MemUsedThreshHold, 16106127360);
  EXPECT_EQ(cfg_.Worker.MaxMemUsed, 53687091200);

  // Starts from the already converted copy and sets fresh values: a bandwidth of 0 stays 0, and 2
  // and 3 become 2 GiB and 3 GiB.
  Configure given = cfg_;
  given.Worker.MaxBandWidth = 0;
  given.Worker.MemUsedThreshHold = 2;
  given.Worker.MaxMemUsed = 3;
  ASSERT_TRUE(given.CheckValid(LargeHost).has_value());
  EXPECT_EQ(given.Worker.MaxBandWidth, 0);
  EXPECT_EQ(given.Worker.MemUsedThreshHold, 2147483648);
  EXPECT_EQ(given.Worker.MaxMemUsed, 3221225472);
}

TEST_F(CheckValidTest, CorrectsLevelAndThreadCountInPlace) {
  struct Case {
    std::string level;
    int64_t max_cpus;
    std::string want_level;
    int64_t want_cpus;
    std::string printed;
  };
  // "debug", "Warning" and "TRACE" are kept as written, while "FINE" and "" become INFO. A thread
  // count of 1 or less becomes 8; 2 and 3 stay.
  const Case cases[] = {
      {"debug", 2, "debug", 2, ""},
      {"Warning", 3, "Warning", 3, ""},
      {"FINE", 2, "INFO", 2, "\"Loglevel\" not correct,set INFO default\n"},
      {"", 1, "INFO", 8,
       "\"Loglevel\" not correct,set INFO default\n\"MaxCpus\" must greater than 1, set 8 default\n"},
      {"TRACE", 0, "TRACE", 8, "\"MaxCpus\" must greater than 1, set 8 default\n"},
  };
  for (const Case& c : cases) {
    cfg_.Worker.MemUsedThreshHold = 0;  // converted to bytes in place by the case before
    cfg_.Server.LogLevel = c.level;
    cfg_.Server.MaxCpus = c.max_cpus;
    platform::Result<void> result;
    EXPECT_EQ(Check(result), c.printed) << c.level;
    EXPECT_TRUE(result.has_value());
    EXPECT_EQ(cfg_.Server.LogLevel, c.want_level);
    EXPECT_EQ(cfg_.Server.MaxCpus, c.want_cpus);
  }
}

// Each case spoils one field on a fresh copy, so every error message is checked on its own.
TEST_F(CheckValidTest, RefusesValuesTheWorkerCannotRunWith) {
  const std::pair<std::string, std::function<void(Configure&)>> cases[] = {
      {"\"BlockSize\" must be at least 1, got 0", [](Configure& c) { c.Migration.BlockSize = 0; }},
      {"\"MaxConcurrency\" must be at least 1, got -1", [](Configure& c) { c.Worker.MaxConcurrency = -1; }},
      {"\"MultiMaxConcurrency\" must be at least 1, got 0", [](Configure& c) { c.Migration.MultiMaxConcurrency = 0; }},
      {"\"MaxRetry\" must be at least 1, got 0", [](Configure& c) { c.Worker.MaxRetry = 0; }},
      {"\"RenewTaskInterval\" must be at least 1, got 0", [](Configure& c) { c.Worker.RenewTaskInterval = 0; }},
      {"\"MigrationServer\" names no host: the worker could not reach the task service",
       [](Configure& c) { c.Worker.MigrationServer = ":7001"; }},
      {"\"MigrationServer\" names no host: the worker could not reach the task service",
       [](Configure& c) { c.Worker.MigrationServer = ""; }},
  };
  for (const auto& [message, spoil] : cases) {
    Configure cfg = cfg_;
    spoil(cfg);
    auto result = cfg.CheckValid(LargeHost);
    ASSERT_FALSE(result.has_value()) << message;
    EXPECT_EQ(result.error().Message(), message);
  }
  // The process entry names the key of agent.conf instead.
  Configure cfg = cfg_;
  cfg.Worker.MaxRetry = 0;
  // The second argument maps each field name into the message, so the caller chooses how the key
  // is shown.
  auto named = cfg.CheckValid(LargeHost, [](std::string_view field) { return "<" + std::string(field) + ">"; });
  ASSERT_FALSE(named.has_value());
  EXPECT_EQ(named.error().Message(), "<MaxRetry> must be at least 1, got 0");
}

// A threshold at or above the host's memory is refused: 8 GiB on an 8 GiB host fails and 7 GiB
// passes. The unset default of 15 GiB fails on 8 GiB and passes on 16 GiB.
TEST_F(CheckValidTest, AThresholdTheHostsMemoryNeverExceedsIsRefused) {
  constexpr int64_t kGiB = int64_t{1} << 30;
  struct Case {
    int64_t threshold;  // GiB as configured; 0 for unset
    int64_t host;       // bytes
    bool refused;
  };
  const Case cases[] = {
      {0, 8 * kGiB, true},       // the default of 15 GiB on a smaller host
      {0, 16 * kGiB, false},
      {8, 8 * kGiB, true},       // at the host's memory
      {7, 8 * kGiB, false},
  };
  for (const Case& c : cases) {
    Configure cfg = cfg_;
    cfg.Worker.MemUsedThreshHold = c.threshold;
    auto result = cfg.CheckValid([&] { return platform::Result<int64_t>(c.host); });
    ASSERT_EQ(result.has_value(), !c.refused) << c.threshold << " GiB on " << c.host;
    if (c.refused) {
      const std::string& text = result.error().Message();
      EXPECT_NE(text.find("\"MemUsedThreshHold\""), std::string::npos) << text;
      // The message names both the field and the host's memory in bytes.
      EXPECT_NE(text.find(std::to_string(c.host)), std::string::npos) << text;
    }
  }
  // A host whose memory cannot be read leaves the reads' own wait to report it.
  EXPECT_TRUE(cfg_.CheckValid([] { return platform::Result<int64_t>(platform::Fail("no meminfo")); }).has_value());
}

// Missing parents are created too, and the check prints nothing.
TEST_F(CheckValidTest, CreatesTheLogDirectory) {
  const std::filesystem::path nested = dir_ / "a" / "b";
  cfg_.Server.LogPath = nested.string();
  platform::Result<void> result;
  EXPECT_EQ(Check(result), "");
  ASSERT_TRUE(result.has_value());
  struct stat st {};
  ASSERT_EQ(::stat(nested.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// A path below a regular file cannot be created. The error message and the printed line both carry
// the stat error text.
TEST_F(CheckValidTest, LogPathBelowAFileIsRefused) {
  std::ofstream(dir_ / "file") << "x";
  cfg_.Server.LogPath = (dir_ / "file" / "logs").string();
  platform::Result<void> result;
  const std::string printed = Check(result);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().Message(), "\"LogPath\": stat " + cfg_.Server.LogPath + ": Not a directory");
  EXPECT_EQ(printed, "\"LogPath\" not correct, err: stat " + cfg_.Server.LogPath + ": Not a directory\n");
}

}  // namespace
}  // namespace worker
