/*
 * Shared fixture for the worker's end-to-end tests. It captures the access and worker log lines
 * into in-memory logs that tests read and wait on. Once per process it writes the worker config
 * and hooks both captures into the loggers. Each test gets a fresh fake store, HTTP source,
 * temporary directory, task pool and RPC task service, and StartWorker runs a MigrationWorker
 * against that service on two threads. RunTasks adds tasks to the pool, starts the worker and
 * waits for one access line per task. TearDown stops the worker before the RPC server and the
 * fakes.
 */
#include "tests/mig_worker_e2e/worker_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "common/task_rpc.h"
#include "logging/workerlog/log.h"
#include "mig_worker/config/config.h"
#include "mig_worker/setup/static_init.h"
#include "nuv-sdk/http/client.h"

namespace worker::testing {

namespace {

// 2^40, the value used for every limit that no test should reach.
constexpr int64_t kUnbounded = int64_t{1} << 40;

// The package values every test starts from.
constexpr int64_t kBlockSize = 1 << 20;
// SetUp restores these values before each test, since tests change BlockSize, MaxRetry and
// MultiMaxConcurrency.
constexpr int64_t kMaxRetry = 3;
constexpr int64_t kMultiMaxConcurrency = 2;

// Keys are passed as their raw bytes, which is what MakeTask uses with EncryptionType 0.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace

// Appends under the lock and then wakes every waiter, so WaitFor and WaitForCount check the new
// line.
void CapturedLog::LogWrite(logengine::RecordRef record) {
  std::lock_guard lock(mu_);
  lines_.push_back(record->Message);
  added_.notify_all();
}

std::vector<std::string> CapturedLog::Lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

// Waits up to 30 seconds for a line containing needle, rescanning all lines on each wake. It
// returns the earliest such line, or "" if none appears in time.
std::string CapturedLog::WaitFor(const std::string& needle) const {
  std::unique_lock lock(mu_);
  std::string found;
  added_.wait_for(lock, std::chrono::seconds(30), [&] {
    for (const std::string& line : lines_) {
      if (line.find(needle) != std::string::npos) {
        found = line;
        return true;
      }
    }
    return false;
  });
  return found;
}

size_t CapturedLog::Count(const std::string& needle) const {
  std::lock_guard lock(mu_);
  return std::ranges::count_if(lines_, [&](const std::string& line) { return line.find(needle) != std::string::npos; });
}

// True once at least count lines contain needle; false if the timeout passes first.
bool CapturedLog::WaitForCount(const std::string& needle, size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return added_.wait_for(lock, timeout, [&] {
    return static_cast<size_t>(std::ranges::count_if(
               lines_, [&](const std::string& line) { return line.find(needle) != std::string::npos; })) >= count;
  });
}

// Both captures are shared by every test, so SetUp clears them to keep one test's lines out of the
// next.
void CapturedLog::Clear() {
  std::lock_guard lock(mu_);
  lines_.clear();
}

// Reads key=value from a log line, taking the last " key=" or a key at the line's start. Values
// end at the next space, except err_msg, which takes the rest of the line so a message with spaces
// stays whole. For "status=YOT_OK skipped=false", "skipped" gives "false", and a missing key gives
// "<absent>".
std::string AccessField(const std::string& line, const std::string& key) {
  const std::string marker = key + "=";
  size_t at = line.rfind(" " + marker);
  at = at == std::string::npos ? (line.starts_with(marker) ? 0 : std::string::npos) : at + 1;
  if (at == std::string::npos) return "<absent>";
  const size_t start = at + marker.size();
  if (key == "err_msg") return line.substr(start);
  return line.substr(start, line.find(' ', start) - start);
}

namespace {

// Shared with the loggers, which outlive every test.
const std::shared_ptr<CapturedLog>& AccessCapture() {
  // The shared_ptr is allocated and never deleted, so it is not destroyed at exit while the
  // loggers still hold the capture.
  static const auto* log = new std::shared_ptr<CapturedLog>(std::make_shared<CapturedLog>());
  return *log;
}

const std::shared_ptr<CapturedLog>& WorkerCapture() {
  static const auto* log = new std::shared_ptr<CapturedLog>(std::make_shared<CapturedLog>());
  return *log;
}

}  // namespace

CapturedLog& WorkerE2ETest::AccessLines() { return *AccessCapture(); }
CapturedLog& WorkerE2ETest::WorkerLines() { return *WorkerCapture(); }

// call_once makes the config and the logger filters happen once per process, even if several
// suites derived from this fixture run. The config is written before StaticVarInit runs, and the
// access log is captured from INFO while the worker log is captured from DEBUG.
void WorkerE2ETest::SetUpTestSuite() {
  static std::once_flag once;
  std::call_once(once, [] {
    Cfg.Worker.MaxConcurrency = 4;
    Cfg.Worker.MaxBandWidth = kUnbounded;
    Cfg.Worker.MaxMemUsed = kUnbounded;
    Cfg.Worker.MemUsedThreshHold = 1;
    Cfg.Worker.MaxRetry = kMaxRetry;
    Cfg.Migration.BlockSize = kBlockSize;
    Cfg.Migration.MultiMaxConcurrency = kMultiMaxConcurrency;
    Cfg.HTTP.ConnectTimeout = 5;
    Cfg.HTTP.ResponseHeaderTimeout = 10;
    Cfg.HTTP.MaxIdleConns = 16;
    Cfg.HTTP.MaxIdleConnsPerHost = 16;
    StaticVarInit();
    workerlog::log::AccessLogger.AddFilter("capture", logengine::INFO, AccessCapture());
    workerlog::log::Logger.AddFilter("capture", logengine::DEBUG, WorkerCapture());
  });
}

// Credentials and the bucket are added before the store starts. The pool's migration map lists
// "mig-1", the ID that MakeTask gives every task.
void WorkerE2ETest::SetUp() {
  BlockSize = kBlockSize;
  MaxRetry = kMaxRetry;
  MultiMaxConcurrency = kMultiMaxConcurrency;
  AccessLines().Clear();
  WorkerLines().Clear();

  store_.AddCredentials(kAk, kSk);
  store_.AddBucket(kBucket);
  ASSERT_TRUE(store_.Start());
  source_.Start();

  // A fresh name of its own: a parameterized test's name holds a "/", which would nest the
  // directory inside one that its removal leaves behind.
  std::string pattern = (std::filesystem::temp_directory_path() / "worker-e2e-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern then holds the created directory's path.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;

  pool_ = common::TaskManager::NewTaskManager(100, common::QuotaCfg{kUnbounded, kUnbounded, 60}, clock_);
  pool_->UpdateMigrationMap({"mig-1"});
  taskServer_ = std::make_unique<common::TaskServer>(kToken, *pool_);
  ServeTaskService(0);
}

// Port 0 lets the listener choose a free port; the bound port is kept in rpcPort_.
void WorkerE2ETest::ServeTaskService(int port) {
  rpcServer_ = std::make_unique<platform::rpc::Server>(std::string(common::TaskRPCPath));
  common::RegisterTaskServer(*rpcServer_, *taskServer_);
  auto listening = rpcServer_->Listen("127.0.0.1", port);
  ASSERT_TRUE(listening);
  rpcPort_ = *listening;
}

// Listens again on the same port, so the worker's client still reaches the service at the address
// it was given.
void WorkerE2ETest::RestartTaskService() {
  rpcServer_->Stop();
  ServeTaskService(rpcPort_);
}

void WorkerE2ETest::StopTaskService() { rpcServer_->Stop(); }

// The worker stops first, while the task service it talks to is still up. The idle connections of
// both transports are closed before the fakes stop, and the directory is removed last.
void WorkerE2ETest::TearDown() {
  StopWorker();
  rpcServer_->Stop();
  DefaultTransport().CloseIdleConnections();
  nuv::http::SharedTransport().CloseIdleConnections();
  source_.Stop();
  store_.Stop();
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

// A second call does nothing while a worker runs. wrapTaskClient_, when set, wraps the client
// before the worker gets it. Short intervals keep task fetching and renewal quick. One thread runs
// the fetch loop, and the other runs PreRenewTask.
void WorkerE2ETest::StartWorker() {
  if (worker_) return;
  auto client = NewMigrationClient(TaskServiceAddress(),
                                   WorkerIdentity{.SecurityToken = kToken, .ClientIP = "127.0.0.9"});
  ASSERT_TRUE(client);
  std::unique_ptr<MigrationClient> taskClient = std::move(*client);
  if (wrapTaskClient_) taskClient = wrapTaskClient_(std::move(taskClient));
  worker_ = std::make_unique<MigrationWorker>(
      WorkerSettings{.renewTaskInterval = std::chrono::milliseconds(50),
                     .rpcRequestInterval = std::chrono::milliseconds(5),
                     .rpcFreeRequestInterval = std::chrono::milliseconds(10),
                     .maxTasks = 4,
                     .clientIP = "127.0.0.9"},
      std::move(taskClient));
  fetchThread_ = std::jthread([this] { worker_->Run(); });
  renewThread_ = std::jthread([this] { worker_->PreRenewTask(); });
}

// The fetch thread is joined after Stop and before Shutdown, and the renew thread is joined after
// Shutdown; the worker is reset only once both threads have ended.
void WorkerE2ETest::StopWorker() {
  if (!worker_) return;
  worker_->Stop();
  fetchThread_.join();
  worker_->Shutdown();
  renewThread_.join();
  worker_.reset();
}

// Each task gets one try, a 30-second expiry, plain keys for the fake store, a STANDARD private
// destination in kBucket, and ForceOverwrite.
std::shared_ptr<common::TransferTask> WorkerE2ETest::MakeTask(int32_t srcType, const std::string& dstObject,
                                                              int64_t size) {
  auto task = std::make_shared<common::TransferTask>();
  task->MutablePrototype().SrcType = srcType;
  task->MutablePrototype().MigTaskInfoID = "mig-1";
  task->ObjectSize = size;
  task->MutablePrototype().MaxRetryTime = 1;
  task->MutablePrototype().TaskExpiretime = 30;
  task->MutablePrototype().EncryptionType = 0;
  task->MutablePrototype().DstAkEncrypt = Bytes(kAk);
  task->MutablePrototype().DstSkEncrypt = Bytes(kSk);
  task->MutablePrototype().DstEndpoint = store_.Endpoint();
  task->MutablePrototype().DstBucketName = kBucket;
  task->DstObjectName = dstObject;
  task->MutablePrototype().DstStorageClass = "STANDARD";
  task->MutablePrototype().DstACL = "private";
  task->MutablePrototype().Strategy = ForceOverwrite;
  return task;
}

std::shared_ptr<common::TransferTask> WorkerE2ETest::HttpTask(const std::string& path, const std::string& dstObject,
                                                              int64_t size) {
  auto task = MakeTask(MigrateFromHTTPToYOT, dstObject, size);
  // The leading "/" is dropped, so "/src/x" gives the source name "src/x", which WaitForLines
  // looks for.
  task->SrcObjectName = path.substr(1);
  task->SrcObjectURL = source_.Url(path);
  return task;
}

std::vector<std::string> WorkerE2ETest::RunTasks(const std::vector<std::shared_ptr<common::TransferTask>>& tasks) {
  Start(tasks);
  return WaitForLines(tasks);
}

void WorkerE2ETest::Start(const std::vector<std::shared_ptr<common::TransferTask>>& tasks) {
  for (const auto& task : tasks) EXPECT_TRUE(pool_->AddTask(task).ok());
  StartWorker();
}

// Lines are returned in the order of tasks. An empty line means none came within WaitFor's 30
// seconds, which the EXPECT reports.
std::vector<std::string> WorkerE2ETest::WaitForLines(const std::vector<std::shared_ptr<common::TransferTask>>& tasks) {
  std::vector<std::string> lines;
  for (const auto& task : tasks) {
    // Each task has a source name of its own; the pool's record is marked before the line
    // is written.
    lines.push_back(AccessLines().WaitFor(" src_object=" + task->SrcObjectName + " "));
    EXPECT_FALSE(lines.back().empty()) << "no access-log line for " << task->SrcObjectName;
  }
  return lines;
}

// Keeps only the requests whose object key equals key exactly, in the order the store returned
// them.
std::vector<fakes::RecordedRequest> WorkerE2ETest::RequestsFor(const std::string& key) const {
  std::vector<fakes::RecordedRequest> matching;
  for (auto& request : store_.Requests()) {
    if (request.key == key) matching.push_back(std::move(request));
  }
  return matching;
}

}  // namespace worker::testing
