#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "agent/config.h"
#include "agent/dispatcher.h"
#include "agent/generator.h"
#include "agent/master_client.h"
#include "agent/migration_record.h"
#include "agent/slice_download.h"
#include "agent/slice_file.h"
#include "tests/fakes/clock/manual_clock.h"
#include "common/task_manager.h"
#include "tests/agent/agent_test_support.h"
#include "tests/fakes/master/fake_master.h"
#include "tests/platform/http/local_server.h"

namespace agent {

using namespace std::chrono_literals;

// The agent's dispatch side against the fake master, a real task pool on a manual clock and
// a loopback server for the slices; every pause is a few milliseconds.
class DispatchFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    agenttest::ClearLoggedLines();
    master_.AddCredentials("ak", "sk");
    ASSERT_TRUE(master_.Start().has_value());
    slices_.server().Get(R"(/slices/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(mu_);
      ++slice_requests_[req.matches[1]];
      const auto delay = slice_delay_;
      lock.unlock();
      std::this_thread::sleep_for(delay);
      lock.lock();
      const auto found = slice_content_.find(req.matches[1]);
      if (found == slice_content_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(found->second, "text/plain");
    });
    slices_.Start();
    data_dir_ = scratch_.path() / "data";
    std::filesystem::create_directories(data_dir_);
    Cfg = Configure{};
    Cfg.Account = {"ak", "sk"};
    Cfg.Server = {master_.Endpoint(), master_.path()};
    Cfg.Agent.DataPath = data_dir_.string();
    Cfg.Agent.LocalBufferTaskSize = 1000;
    Cfg.Agent.OnlineTaskMaxNum = 100;
    Cfg.Agent.TaskExpireTime = 60;
    Cfg.Agent.DispatchMaxRetryTimes = 1;
    Cfg.Agent.DispatchConcurrency = 2;
    Cfg.Agent.TaskUpdateMaxFailedNum = 100;
    Cfg.Agent.StopGenWhenMaxRetry = 20;
  }

  // Slice URLs carry a signature and URL lines user information: none may reach a log line.
  static void ExpectNoSecretLogged() {
    for (const auto& line : agenttest::LoggedLines()) {
      EXPECT_EQ(line.message.find("secret"), std::string::npos) << line.message;
    }
  }

  void TearDown() override {
    ExpectNoSecretLogged();
    downloads_.CloseIdleConnections();
    slices_.Stop();
    master_.Stop();
  }

  // Registers with the migrations now set on the fake master and builds the dispatcher.
  void Start(int minute_of_day = 600) {
    tasks_ = common::TaskManager::NewTaskManager(static_cast<int>(Cfg.Agent.OnlineTaskMaxNum), quota_, clock_);
    generator_ = std::make_unique<AgentGenerator>(*tasks_, Cfg);
    ASSERT_TRUE(generator_->init().has_value());
    // The dispatcher reports through the tracker's client, as in the process.
    master_client_ = generator_->agentClient();
    master_client_->SetSleepFunction([](std::chrono::milliseconds) {});
    dispatcher_ = std::make_unique<Dispatcher>(
        *generator_, DispatchDeps{*tasks_, master_client_, downloads_, *dispatch_clock_, [minute_of_day] { return minute_of_day; },
                                  timings_, listing_});
  }

  nlohmann::ordered_json Migration(const std::string& id, const std::string& slice, int64_t total) {
    return {{"taskId", id},          {"name", "name-" + id},   {"runningStatus", 2},
            {"srcProvider", "S3"},   {"srcBucket", "src"},     {"dstBucket", "dst"},
            {"totalCount", total},   {"listFileSliceUrl", SliceUrl(slice)},
            {"listFileSliceName", slice}, {"dailyStartTime", 0}, {"dailyEndTime", 1440}};
  }

  std::string SliceUrl(const std::string& name) const { return slices_.Url("/slices/" + name) + "?sig=secret"; }
  void ServeSlice(const std::string& name, const std::string& content) {
    std::lock_guard lock(mu_);
    slice_content_[name] = content;
  }
  int SliceRequests(const std::string& name) {
    std::lock_guard lock(mu_);
    return slice_requests_[name];
  }
  // The local file of a migration's slice.
  std::string SliceFile(const std::string& id, const std::string& name) const {
    return (std::filesystem::path(MigrationDir(id, data_dir_.string())) / name).string();
  }
  void WriteFile(const std::string& path, const std::string& content) const {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  }

  MigrationTaskInfo& Record(const std::string& id) { return *generator_->RecordsOnGenerationThread().at(id); }

  // A worker's part: takes up to n tasks and reports each with code; returns the objects as
  // "source>destination".
  std::vector<std::string> Run(int n, int32_t code, const std::string& err = "") {
    std::vector<std::string> names;
    for (const auto& task : tasks_->GetTask(n)) {
      (void)tasks_->CompleteTask({0, task.TaskID, code, err, "127.0.0.1", task.ObjectSize});
      names.push_back(task.SrcObjectName + ">" + task.DstObjectName);
    }
    tasks_->DoCheck();
    return names;
  }
  int RunTasks(int n, int32_t code, const std::string& err = "") { return static_cast<int>(Run(n, code, err).size()); }

  // Starts one migration on a slice of these lines, moves all its tasks into the pool and
  // hands them out; returns their transfer ids by source object name.
  std::map<std::string, std::string> HandOut(const std::string& lines, const std::string& provider = "S3",
                                             int64_t total = 100) {
    ServeSlice("s1", lines);
    auto migration = Migration("m1", "s1", total);
    migration["srcProvider"] = provider;
    master_.SetMigrations({migration});
    Start();
    dispatcher_->dispatchRecord(Record("m1"));
    dispatcher_->dispatchRecord(Record("m1"));
    std::map<std::string, std::string> ids;
    for (const auto& task : tasks_->GetTask(1000)) ids[task.SrcObjectName] = task.TaskID;
    return ids;
  }

  void Complete(const std::string& id, int32_t code, const std::string& err = "") {
    ASSERT_TRUE(tasks_->CompleteTask({0, id, code, err, "127.0.0.1", 0}).ok());
  }

  nlohmann::ordered_json LastUpdateItem(const std::string& id) {
    const auto updates = master_.Requests(fakes::MasterAction::kUpdate);
    if (updates.empty()) return nullptr;
    const nlohmann::ordered_json doc = updates.back().Json();
    for (const auto& item : doc["taskUpdateInfo"]) {
      if (item["taskId"] == id) return item;
    }
    return nullptr;
  }

  DispatchTimings timings_{.after_pass = 1ms, .idle = 1ms, .paused = 1ms, .report_interval = 5ms, .report_retry = 5ms};
  common::QuotaCfg quota_{1000000, 1LL << 40, 1};  // the pool's budget, set before Start
  FileSystemListing listing_ = nullptr;  // set before Start
  fakes::FakeMaster master_;
  testing_http::LocalServer slices_;
  std::mutex mu_;
  std::map<std::string, std::string> slice_content_;
  std::map<std::string, int> slice_requests_;
  std::chrono::milliseconds slice_delay_{0};
  fakes::TempDir scratch_;
  std::filesystem::path data_dir_;
  fakes::ManualClock clock_{1700000000};
  const platform::Clock* dispatch_clock_ = &clock_;  // the dispatcher's, set before Start
  platform::http::Transport downloads_{SliceDownloadOptions(2s)};
  std::unique_ptr<common::TaskManager> tasks_;
  std::unique_ptr<AgentGenerator> generator_;
  std::shared_ptr<AgentClient> master_client_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

}  // namespace agent
