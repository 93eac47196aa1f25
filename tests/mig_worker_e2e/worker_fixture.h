#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fakes/clock/manual_clock.h"
#include "common/task_manager.h"
#include "common/task_server.h"
#include "common/transfer_task.h"
#include "logging/logengine/log_record.h"
#include "mig_worker/codes/tables.h"
#include "mig_worker/loop/worker_loop.h"
#include "platform/rpc/server.h"
#include "tests/fakes/yot/fake_yot_store.h"
#include "tests/mig_worker_e2e/source_server.h"

namespace worker::testing {

inline constexpr char kAk[] = "AK-e2e-test";
inline constexpr char kSk[] = "SK-e2e-secret";
inline constexpr char kBucket[] = "dst";
inline constexpr char kToken[] = "worker-token";

// Keeps the messages a logger writes, for the tests to read.
class CapturedLog : public logengine::LogWriter {
 public:
  void Close() override {}
  void LogWrite(logengine::RecordRef record) override;
  std::vector<std::string> Lines() const;
  // Waits until some line contains `needle`; returns it, or empty text after 30 s.
  std::string WaitFor(const std::string& needle) const;
  // How many lines contain `needle`.
  size_t Count(const std::string& needle) const;
  // Waits at most `timeout` until at least `count` lines contain `needle`.
  bool WaitForCount(const std::string& needle, size_t count, std::chrono::milliseconds timeout) const;
  void Clear();

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable added_;
  std::vector<std::string> lines_;
};

// The value of `key` in an access-log line ("key=value ..."); err_msg runs to the end.
std::string AccessField(const std::string& line, const std::string& key);

// A worker connected over loopback RPC to a task pool, copying into the fake yot store,
// reading from a local HTTP source and from files.
class WorkerE2ETest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  // A task as the dispatch makes it, with plain keys, to the fake store's bucket; one try at
  // the pool, so a failure ends it with its text.
  std::shared_ptr<common::TransferTask> MakeTask(int32_t srcType, const std::string& dstObject, int64_t size);
  std::shared_ptr<common::TransferTask> HttpTask(const std::string& path, const std::string& dstObject, int64_t size);
  // Adds the tasks, runs the worker until each wrote its access-log line and returns the
  // lines in task order.
  std::vector<std::string> RunTasks(const std::vector<std::shared_ptr<common::TransferTask>>& tasks);
  // Adds the tasks and starts the worker, unless it runs.
  void Start(const std::vector<std::shared_ptr<common::TransferTask>>& tasks);
  void StartWorker();
  // Waits until each task wrote an access-log line; the lines in task order.
  std::vector<std::string> WaitForLines(const std::vector<std::shared_ptr<common::TransferTask>>& tasks);
  common::TransferTaskResult ResultOf(const common::TransferTask& task) const { return pool_->TaskResult(task); }
  std::vector<fakes::RecordedRequest> RequestsFor(const std::string& key) const;

  common::TaskManager& pool() { return *pool_; }
  // The task pool's clock, which moves only when told to.
  fakes::ManualClock& clock() { return clock_; }
  std::string TaskServiceAddress() const { return "127.0.0.1:" + std::to_string(rpcPort_); }
  // Stops the task service, which ends every connection to it, and serves again on the
  // same port.
  void RestartTaskService();
  // Stops the task service for good: every connection ends and new ones are refused.
  void StopTaskService();
  // Stops the fetch loop and waits until every started transfer has given back its slot
  // and its charges.
  void StopWorker();
  // Null until RunTasks started the worker.
  MigrationWorker* worker() { return worker_.get(); }

  static CapturedLog& AccessLines();
  static CapturedLog& WorkerLines();

  // Set before the worker starts: what it reaches the task service through, given the real
  // client.
  std::function<std::unique_ptr<MigrationClient>(std::unique_ptr<MigrationClient>)> wrapTaskClient_;

  fakes::FakeYotStore store_;
  SourceServer source_;
  std::string dir_;  // a fresh directory for the test's files

 private:
  void ServeTaskService(int port);

  fakes::ManualClock clock_{1'700'000'000};
  std::unique_ptr<common::TaskManager> pool_;
  std::unique_ptr<common::TaskServer> taskServer_;
  std::unique_ptr<platform::rpc::Server> rpcServer_;
  int rpcPort_ = 0;
  std::unique_ptr<MigrationWorker> worker_;
  std::jthread fetchThread_;
  std::jthread renewThread_;
};

}  // namespace worker::testing
