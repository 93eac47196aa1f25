// Results of tasks whose transfer ids carry very long object names, between the worker's
// task-service client and the agent's task service over loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/task_manager.h"
#include "common/task_rpc.h"
#include "common/task_server.h"
#include "mig_worker/loop/task_client.h"
#include "platform/rpc/server.h"

namespace worker {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

class ResultRoomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::testing::internal::CaptureStdout();
    pool_ = common::TaskManager::NewTaskManager(100, {kMax, kMax, 60});
    ::testing::internal::GetCapturedStdout();
    pool_->UpdateMigrationMap({"mig-1"});
    service_ = std::make_unique<common::TaskServer>("token", *pool_);
    server_ = std::make_unique<platform::rpc::Server>(std::string(common::TaskRPCPath));
    common::RegisterTaskServer(*server_, *service_);
    auto port = server_->Listen("127.0.0.1", 0);
    ASSERT_TRUE(port.has_value()) << port.error().Message();
    const std::string addr = "127.0.0.1:" + std::to_string(*port);
    auto connection = DialTaskService(addr);
    ASSERT_TRUE(connection.has_value()) << connection.error().Message();
    // A result is sent once: one that the agent cannot read closes the connection.
    client_ = std::make_unique<MigrationClientImp>(
        [addr] { return DialTaskService(addr); }, WorkerIdentity{"token", "127.0.0.1"}, *connection,
        [](std::stop_token, std::chrono::milliseconds) { return false; });
  }
  void TearDown() override {
    client_.reset();
    if (server_) server_->Stop();
  }
  std::shared_ptr<common::TransferTask> Queue(std::string name) {
    auto task = std::make_shared<common::TransferTask>();
    task->SrcObjectName = std::move(name);
    task->MutablePrototype().MigTaskInfoID = "mig-1";
    task->MutablePrototype().SrcBucketName = "src";
    task->MutablePrototype().TaskExpiretime = 600;
    task->MutablePrototype().MaxRetryTime = 1;
    EXPECT_TRUE(pool_->AddTask(task).ok());
    return task;
  }
  platform::Result<void> Report(const common::TaskInfo& task, int32_t code, std::string error) {
    common::CompleteTaskResponse reply;
    return client_->notifyTask({0, task.TaskID, code, std::move(error), "127.0.0.1", task.ObjectSize}, reply);
  }

  std::unique_ptr<common::TaskManager> pool_;
  std::unique_ptr<common::TaskServer> service_;
  std::unique_ptr<platform::rpc::Server> server_;
  std::unique_ptr<MigrationClientImp> client_;
};

TEST_F(ResultRoomTest, EveryResultOfATaskHandedOutReachesTheAgent) {
  auto small = Queue("small");
  auto long_name = Queue(std::string(49'000, 'n'));
  auto too_long = Queue(std::string(66'000, 'x'));
  const std::vector<common::TaskInfo> fetched = client_->getTask(10);
  ASSERT_EQ(fetched.size(), 2u);
  // The name no result could carry never leaves the agent, and fails at once.
  EXPECT_EQ(fetched[0].SrcObjectName, "small");
  EXPECT_EQ(fetched[1].SrcObjectName, long_name->SrcObjectName);
  const common::TransferTaskResult refused = pool_->TaskResult(*too_long);
  EXPECT_TRUE(refused.Finished());
  EXPECT_TRUE(refused.ErrorInfo.starts_with("the object name is too long")) << refused.ErrorInfo;
  // A failure of the long one with the longest error text a worker sends arrives, cut short,
  // and so do its renewals; the small one completes beside it.
  ASSERT_TRUE(client_->renewTask(0, fetched[1].TaskID).has_value());
  auto failed = Report(fetched[1], -1, std::string(20'000, 'e'));
  ASSERT_TRUE(failed.has_value()) << failed.error().Message();
  const common::TransferTaskResult result = pool_->TaskResult(*long_name);
  EXPECT_TRUE(result.Finished());
  EXPECT_FALSE(result.Success());
  EXPECT_GT(result.ErrorInfo.size(), 1024u);
  EXPECT_TRUE(result.ErrorInfo.ends_with("e...")) << result.ErrorInfo.size();
  ASSERT_TRUE(Report(fetched[0], 0, "success").has_value());
  EXPECT_TRUE(pool_->TaskResult(*small).Success());
}

}  // namespace
}  // namespace worker
