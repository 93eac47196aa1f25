#pragma once

// A "FILESYSTEM" migration registered with the fake master, its directory in a fresh
// temporary folder, and a fake yot store holding the temporary bucket with its session
// credentials.

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/generator.h"
#include "tests/fakes/clock/manual_clock.h"
#include "common/task_manager.h"
#include "tests/fakes/master/fake_master.h"
#include "tests/fakes/yot/fake_yot_store.h"

namespace agent {

inline const char kTempBucket[] = "tmp-bucket";
inline const char kTempAk[] = "tmp-ak-id";
inline const char kTempSk[] = "tmp-secret-key";
inline const char kTempToken[] = "tmp-session-token";

class FsListTest : public ::testing::Test {
 protected:
  FsListTest();
  ~FsListTest() override;
  void SetUp() override;
  void TearDown() override;

  // Registers migration t1 whose source is root(); more replaces keys of its item.
  void Register(nlohmann::ordered_json more = nlohmann::ordered_json::object());
  MigrationTaskInfo& Record();

  std::string root() const { return dir_ + "/src"; }
  std::string dataPath() const { return dir_ + "/data"; }
  // Writes a file below root() with the given content and modification time (Unix seconds).
  void WriteFile(const std::string& relative, const std::string& content, int64_t modified = 1000000);
  void MakeDir(const std::string& relative);
  // The base path of t1's slices: its folder in DataPath joined with its listing name.
  std::string SliceBase() const;
  std::string ReadFile(const std::string& path) const;
  // The body of every fsNotify the master received.
  std::vector<nlohmann::ordered_json> Notifications() const;
  // Object keys of the PUTs that reached the temporary bucket.
  std::vector<std::string> UploadedKeys() const;

  fakes::FakeMaster master;
  fakes::FakeYotStore store;
  Configure cfg;
  fakes::ManualClock clock{1000};
  std::unique_ptr<common::TaskManager> pool;
  std::unique_ptr<AgentGenerator> generator;

 private:
  std::string dir_;
};

}  // namespace agent
